/*
 * Picks the implementation for a profile's edition, once the HTTP client it will run on has been
 * built.
 */
#include "provider/provider.h"

#include "provider/datacenter/datacenter_provider.h"

#include <cstdio>
#include <cstdlib>

namespace velmora {

std::unique_ptr<Provider> new_provider(ResolvedProfile profile) { return new_provider(std::move(profile), {}); }

std::unique_ptr<Provider> new_provider(ResolvedProfile profile, http::ClientOptions options) {
  // Copied out first, because the profile is moved into `build_http_client` on the next line and
  // must not be read afterwards.
  const ProviderKind kind = profile.provider;
  auto core = build_http_client(std::move(profile), std::move(options));
  if (!core.ok()) {
    std::fprintf(stderr, "http client initialization failed: %s\n", core.error().display().c_str());
    std::exit(1);
  }
  if (kind == ProviderKind::DataCenter) return std::make_unique<DataCenterProvider>(std::move(core).value());
  return make_cloud_provider(std::move(core).value());
}

}  // namespace velmora
