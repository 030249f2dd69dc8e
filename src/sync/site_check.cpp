#include "sync/site_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "provider/urls.h"
#include "records/error_kinds.h"
#include "records/sidecar.h"
#include "sync/sync_root.h"

namespace velmora {

namespace {

Error other_site_error(const std::filesystem::path& dir, std::string_view pulled_from, std::string_view profile_site) {
  return cli_error_with_hint(
      CliErrorKind::InvalidInput,
      fmt::format("document {} was pulled from {}, but the profile's site is {}", path_text(spelt_as_given(dir)),
                  pulled_from,
                  profile_site),
      fmt::format("pull the pages from {} into a new folder and make the change there, or point the profile "
                  "back at {}",
                  profile_site, pulled_from));
}

std::string_view edition_text(ProviderKind kind) {
  return kind == ProviderKind::Cloud ? "Cloud" : "Data Center";
}

}  // namespace

Status check_document_site(const LocalDocument& document, std::string_view profile_site) {
  if (!document.sidecar.site_url) return {};
  // Normalised again: a sidecar edited by hand may spell its site otherwise.
  const std::string pulled_from = site_url_normal_form(*document.sidecar.site_url);
  if (pulled_from == profile_site) return {};
  return other_site_error(document.dir, pulled_from, profile_site);
}

Status check_tree_site(const DocumentIndex& index, std::string_view profile_site, ProviderKind edition) {
  const IndexedDocument* recorder = nullptr;
  std::string tree_site;
  // A tree's sidecars spell their site alike: each spelling is put in its
  // normal form once.
  const std::string* spelt = nullptr;
  std::string site;
  for (const auto& [dir, entry] : index.by_dir) {
    if (entry.provider && *entry.provider != edition)
      return cli_error_with_hint(
          CliErrorKind::InvalidInput,
          fmt::format("document {} was pulled from a {} site, but the profile's site is {}",
                      path_text(spelt_as_given(dir)),
                      edition_text(*entry.provider), edition_text(edition)),
          fmt::format("apply the tree with a profile of its {} site, or pull the pages into a new folder with "
                      "this profile",
                      edition_text(*entry.provider)));
    if (!entry.site_url) continue;
    if (!spelt || *spelt != *entry.site_url) site = site_url_normal_form(*entry.site_url);
    spelt = &*entry.site_url;
    if (!recorder) {
      recorder = &entry;
      tree_site = site;
    } else if (site != tree_site) {
      return cli_error_with_hint(
          CliErrorKind::InvalidInput,
          fmt::format("the sync tree holds pages of two sites: {} was pulled from {}, {} from {}",
                      path_text(spelt_as_given(recorder->dir)), tree_site, path_text(spelt_as_given(dir)), site),
          "pull each site into a folder of its own");
    }
  }
  if (recorder && tree_site != profile_site) return other_site_error(recorder->dir, tree_site, profile_site);
  return {};
}

Status record_tree_site(const DocumentIndex& index, const std::filesystem::path& root, std::string_view site) {
  std::size_t recorded = 0;
  const bool first = std::none_of(index.by_dir.begin(), index.by_dir.end(),
                                  [](const auto& entry) { return entry.second.site_url.has_value(); });
  for (const auto& [dir, entry] : index.by_dir) {
    if (entry.site_url || !entry.content_id) continue;
    const std::filesystem::path path = dir / kSidecarFileName;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) continue;  // a new page that was not created
    VM_TRY(bytes, read_file_bytes(path));
    VM_TRY(sidecar, read_sidecar(bytes));
    if (sidecar.site_url) continue;  // written back by this run
    sidecar.site_url = std::string(site);
    VM_TRY(text, write_sidecar(sidecar));
    VM_CHECK(write_staged_durable(path, text, static_cast<mode_t>(status.permissions())));
    ++recorded;
  }
  if (recorded > 0 && first)
    fmt::print(stderr, "note: the sync tree {} recorded no site; its sidecars now record {}\n", path_text(root), site);
  return {};
}

}  // namespace velmora
