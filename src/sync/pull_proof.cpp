#include "sync/pull_proof.h"

#include <optional>
#include <utility>

#include "markdown/measure/storage_measure.h"
#include "markdown/text_util.h"
#include "sync/page_dir.h"

namespace velmora {

Result<ProvenBody> prove_pulled_body(const StoredBody& stored, std::string markdown, const KeepingConversion& convert,
                                     const PagePush& push) {
  const auto shows = [&](std::string_view pushed) { return shows_stored(stored, pushed); };
  Result<std::string> first = push(markdown);
  if (first.ok() && shows(*first)) return ProvenBody{std::move(markdown), std::move(*first), true};
  // The keeping search looks among the blocks that push showed otherwise.
  if (first.ok()) stored.note_failed_push(*first);
  const KeepingAmongDiffering among(stored);
  // Only a well-formed element can always be kept as its own storage.
  std::optional<ProvenBody> pushed;
  if (!text::trim_markup(stored.text()).empty() && stored.tree() != nullptr) {
    std::string previous = markdown;
    for (const KeptStorage width : {KeptStorage::Smallest, KeptStorage::Blocks, KeptStorage::Whole}) {
      std::string narrowed = convert(width);
      // A wider keep that writes the same Markdown proves nothing more.
      if (narrowed == previous) continue;
      Result<std::string> storage = push(narrowed);
      previous = narrowed;
      if (!storage.ok()) continue;
      if (shows(*storage)) return ProvenBody{std::move(narrowed), std::move(*storage), true};
      if (!pushed && !first.ok()) pushed = ProvenBody{std::move(narrowed), std::move(*storage), false};
    }
  }
  if (first.ok()) return ProvenBody{std::move(markdown), std::move(*first), false};
  if (pushed) return std::move(*pushed);
  return std::move(first).error();
}

Result<ProvenBody> prove_pulled_body(std::string_view stored, std::string markdown, const KeepingConversion& convert,
                                     const PagePush& push) {
  return prove_pulled_body(StoredBody(stored), std::move(markdown), convert, push);
}

}  // namespace velmora
