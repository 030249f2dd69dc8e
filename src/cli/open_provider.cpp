/*
 * Chains configuration, profile and provider, each step built from the one before, with the
 * resolved profile moved into the last.
 */
#include "cli/open_provider.h"

#include "config/config_store.h"
#include "config/profile_resolution.h"

namespace velmora {

Result<std::unique_ptr<Provider>> open_provider(const std::optional<std::string>& profile) {
  VM_TRY(config, load_config());
  VM_TRY(resolved, resolve_profile(config, profile));
  return new_provider(std::move(resolved));
}

}  // namespace velmora
