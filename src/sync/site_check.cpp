#include "sync/site_check.h"

#include <fmt/format.h>

#include <string>

#include "provider/urls.h"
#include "records/error_kinds.h"

namespace velmora {

Status check_document_site(const LocalDocument& document, std::string_view profile_site) {
  if (!document.sidecar.site_url) return {};
  // Normalised again: a sidecar edited by hand may spell its site otherwise.
  const std::string pulled_from = site_url_normal_form(*document.sidecar.site_url);
  if (pulled_from == profile_site) return {};
  return cli_error_with_hint(
      CliErrorKind::InvalidInput,
      fmt::format("document {} was pulled from {}, but the profile's site is {}", path_text(document.dir),
                  pulled_from, profile_site),
      fmt::format("pull the pages from {} into a new folder and make the change there, or point the profile "
                  "back at {}",
                  profile_site, pulled_from));
}

}  // namespace velmora
