#include "sync/apply_body_check.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <vector>

#include "markdown/measure/storage_measure.h"
#include "markdown/storage_xml.h"
#include "markdown/text_util.h"
#include "records/error_kinds.h"
#include "records/output_records.h"
#include "sync/apply_edit_scope.h"
#include "sync/line_merge.h"
#include "sync/plan.h"
#include "sync/pull_proof.h"
#include "sync/pull_links.h"
#include "sync/push_links.h"
#include "sync/relink.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// `markdown` as today's push writes it for the document's place in the
// tree. Markup that would be escaped stays in, escaped: it is measured as
// anything else is.
Result<std::string> push_markdown(const LocalDocument& document, std::string_view markdown,
                                  const DocumentIndex& index, std::string_view web_base) {
  return prepare_markdown_for_push(document, markdown, index, true, web_base);
}

// The Markdown today's pull writes for `stored`, its links relative to the
// tree as loaded, as a pull of that tree would have made them.
std::string fresh_markdown(const LocalDocument& document, std::string_view stored, const DocumentIndex& index,
                           std::string_view site_web_base, std::optional<KeptStorage> keep = std::nullopt) {
  PullLayout layout;
  std::map<std::string, ContentRecord> contents;
  for (const auto& [dir, entry] : index.by_dir) {
    if (!entry.content_id) continue;
    layout.insert_or_assign(*entry.content_id, dir.native());
    ContentRecord record;
    record.id = *entry.content_id;
    record.title = entry.server_title.value_or(entry.title);
    record.space_key = entry.space_key;
    contents.insert_or_assign(record.id, std::move(record));
  }
  std::vector<AttachmentRecord> attachments;
  for (const auto& [name, state] : document.sidecar.attachment_map)
    attachments.push_back(AttachmentRecord{.id = state.id, .title = name});
  const std::string id = document.sidecar.content_id.value_or("");
  // The space of the page laid out at the document's directory, if any.
  std::optional<std::string> dir_space;
  if (const auto own = index.by_dir.find(document.dir); own != index.by_dir.end() && own->second.content_id)
    if (document.dir.compare(layout.at(*own->second.content_id)) == 0)
      dir_space = contents.at(*own->second.content_id).space_key;
  return pulled_markdown(stored, {id, document.sidecar.space_key, document.dir, dir_space, attachments},
                         PulledPages(layout, contents), site_web_base, keep);
}

// Today's pull of `stored`, proven as pull proves it: what does not come back
// is kept as storage.
Result<ProvenBody> proven_fresh_markdown(const LocalDocument& document, std::string_view stored,
                                         const DocumentIndex& index, std::string_view web_base,
                                         std::string_view site_web_base) {
  return prove_pulled_body(
      stored, fresh_markdown(document, stored, index, site_web_base),
      [&](KeptStorage width) { return fresh_markdown(document, stored, index, site_web_base, width); },
      [&](std::string_view markdown) { return push_markdown(document, markdown, index, web_base); });
}

// "\r\n" read as "\n", as push reads it, so a file saved with Windows line
// ends still lines up with the Markdown pulled.
std::string unix_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
  return out;
}

std::string line_list(const std::vector<LineConflict>& conflicts, std::size_t offset) {
  std::vector<std::string> parts;
  for (const auto& c : conflicts)
    parts.push_back(c.first_line == c.last_line ? fmt::format("{}", c.first_line + offset)
                                                : fmt::format("{}-{}", c.first_line + offset, c.last_line + offset));
  return fmt::format("{} {}", parts.size() == 1 && conflicts.front().first_line == conflicts.front().last_line
                                  ? "line"
                                  : "lines",
                     fmt::join(parts, ", "));
}

// The edit carried from the Markdown as pulled into `fresh`.
LineMerge merge_edit(const LocalDocument& document, std::string_view pulled, std::string_view fresh) {
  return merge_lines(text::trim(pulled), unix_lines(text::trim(document.body)), text::trim(fresh));
}

Error merge_conflict_error(const LocalDocument& document, const std::vector<LineConflict>& conflicts) {
  return cli_error_with_hint(
      CliErrorKind::Conflict,
      fmt::format("document {} conflicts with the page as Confluence holds it at {}: the edit changed what "
                  "today's pull writes otherwise than the Markdown pulled",
                  path_text(shown_index_path(document)), line_list(conflicts, body_line_offset(document))),
      "pull the page into a new folder, make the edit there and apply that folder");
}

// Whether `words` stand in `text` more than once.
bool repeated(std::string_view text, std::string_view words) {
  const std::size_t at = text.find(words);
  return at != std::string_view::npos && text.find(words, at + 1) != std::string_view::npos;
}

// The line of "index.md" that holds the text a difference names, when it
// names text the body holds exactly once and the page as stored not twice:
// text found more often (a word, a full stop) says nothing of where the
// construct stands, and no line is better than a wrong one.
std::optional<std::size_t> construct_line(const LocalDocument& document, std::string_view construct,
                                          std::string_view stored) {
  constexpr std::string_view kText = "text \"";
  if (!construct.starts_with(kText)) return std::nullopt;
  std::string_view words = construct.substr(kText.size());
  if (words.ends_with('"')) words.remove_suffix(1);
  words = text::trim(words.substr(0, std::min<std::size_t>(words.size(), 40)));
  if (words.empty()) return std::nullopt;
  const std::size_t at = document.body.find(words);
  if (at == std::string::npos || repeated(document.body, words) || repeated(stored, words)) return std::nullopt;
  return static_cast<std::size_t>(std::count(document.body.begin(), document.body.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
         1 + body_line_offset(document);
}

Error lossy_body_error(const LocalDocument& document, std::string_view construct, std::string_view stored) {
  const auto line = construct_line(document, construct, stored);
  return cli_error_with_hint(
      CliErrorKind::InvalidInput,
      fmt::format("document {} cannot be written without loss: no Markdown carries the page as Confluence holds "
                  "it, and writing it would change `{}`{}",
                  path_text(shown_index_path(document)), construct, line ? fmt::format(" (line {})", *line) : ""),
      "make this edit in Confluence, or rerun `velmora apply ... --allow-lossy` to write the page as its "
      "Markdown converts");
}

// `stored` with the page references to pages renamed since the pull
// written under their current titles, as the run writes them; nothing when
// no page of the index was renamed or the body is not well-formed.
std::optional<std::string> retitled_stored_body(std::string_view stored, const LocalDocument& document,
                                                const DocumentIndex& index) {
  std::vector<LinkRename> renames;
  for (const auto& [dir, entry] : index.by_dir) {
    if (!entry.content_id || !entry.pulled_title) continue;
    const std::string& now = entry.server_title.value_or(entry.title);
    if (now != *entry.pulled_title) renames.push_back({*entry.pulled_title, now, entry.space_key, entry.space_key});
  }
  if (renames.empty()) return std::nullopt;
  return relink_stored_body(stored, document_space_key(document), renames);
}

}  // namespace

void judge_offline(LocalChanges& changes, const LocalDocument& document, const DocumentIndex& index,
                   std::string_view web_base) {
  const Sidecar& sidecar = document.sidecar;
  changes.pulled_storage.reset();
  changes.pulled_storage_digest.reset();
  if (!sidecar.last_pulled_body_markdown) {
    changes.proof = BodyProof::Unrecorded;
    return;
  }
  auto pulled = push_markdown(document, *sidecar.last_pulled_body_markdown, index, web_base);
  const std::string digest = pulled.ok() ? sha256_hex(*pulled) : std::string();
  // The body pulled, byte for byte, or the storage pull measured to show it.
  const std::optional<StorageProof>& proof = sidecar.storage_proof;
  const bool proven = pulled.ok() && (digest == sidecar.remote_storage_hash ||
                                      (proof && proof->remote_storage_hash == sidecar.remote_storage_hash &&
                                       proof->storage_hash == digest));
  changes.proof = proven ? BodyProof::Offline : BodyProof::Server;
  if (pulled.ok()) {
    changes.pulled_storage = std::move(*pulled);
    changes.pulled_storage_digest = digest;
  }
}

Result<EditedBody> check_edited_body(const LocalDocument& document, const LocalChanges& changes,
                                     std::string_view stored, const DocumentIndex& index, bool allow_lossy,
                                     std::string_view web_base, std::string_view site_web_base) {
  const Sidecar& sidecar = document.sidecar;
  if (!sidecar.last_pulled_body_markdown) return EditedBody{};
  // The digest of `stored`: that of today's push of the Markdown as pulled
  // where Confluence holds those very bytes.
  std::optional<std::string> stored_digest;
  const auto stored_hash = [&]() -> const std::string& {
    if (!stored_digest)
      stored_digest = changes.pulled_storage && changes.pulled_storage_digest && stored == *changes.pulled_storage
                          ? *changes.pulled_storage_digest
                          : sha256_hex(stored);
    return *stored_digest;
  };
  // A run stopped before it sent a page again for its links (its Markdown
  // digest left out) left this very body: its links read otherwise now
  // that the pages they name exist, and it is sent again as it converts.
  if (!sidecar.last_pulled_hash && sidecar.remote_storage_hash == stored_hash()) return EditedBody{};
  // An edit that converts to ill-formed storage (raw blocks an older release
  // left unbalanced) is never sent as it is: it is merged or refused.
  const bool sendable = changes.storage && changes.storage_well_formed;
  const std::string& pulled = *sidecar.last_pulled_body_markdown;
  // Only a well-formed stored body has blocks to keep; where Confluence holds
  // today's push itself, the scope's parse of that push tells.
  // The stored body's blocks, parsed once: whether it is well-formed, and
  // the blocks the scope keeps.
  ParsedBlocks stored_spans;
  // Those of today's push of the Markdown as pulled, where the comparison
  // below parsed it.
  ParsedBlocks pulled_spans;
  // Which of those blocks, paired one for one, the comparison proved alike.
  std::optional<std::vector<bool>> alike;
  std::string_view compared;
  const auto pulled_blocks_of = [&](std::string_view pulled_storage) -> const std::vector<TopLevelBlock>* {
    if (pulled_storage.data() != compared.data() || pulled_storage.size() != compared.size() || !pulled_spans ||
        !*pulled_spans)
      return nullptr;
    return &**pulled_spans;
  };
  const auto well_formed = [&](std::string_view pulled_storage) {
    if (stored == pulled_storage) return true;
    if (!stored_spans) stored_spans = top_level_block_spans(stored);
    return stored_spans->has_value();
  };
  // Those blocks where `held` is the stored body and they were parsed.
  const auto blocks_of = [&](std::optional<std::string_view> held) -> const std::vector<TopLevelBlock>* {
    if (!held || held->data() != stored.data() || held->size() != stored.size() || !stored_spans || !*stored_spans)
      return nullptr;
    return &**stored_spans;
  };
  // The edit as it converts, the blocks it did not touch sent as `held`.
  const auto as_converted = [&](std::string_view pulled_storage,
                                std::optional<std::string_view> held) -> Result<EditedBody> {
    EditScope scope = edit_scope(document,
                                 {.before = pulled,
                                  .after = document.body,
                                  .pulled = pulled_storage,
                                  .written = *changes.storage,
                                  .stored = held,
                                  .refusal_line = std::nullopt,
                                  .stored_blocks = blocks_of(held),
                                  .pulled_blocks = pulled_blocks_of(pulled_storage),
                                  .alike_blocks = alike && blocks_of(held) && pulled_blocks_of(pulled_storage)
                                                      ? &*alike
                                                      : nullptr},
                                 index, web_base);
    if (scope.refusal) return std::move(*scope.refusal);
    return EditedBody{.merged = std::nullopt, .kept = std::move(scope.kept)};
  };
  // The edit merged into today's pull of the page, and checked against it
  // as any edit is against the Markdown it was made in.
  const auto merged_into = [&](const ProvenBody& fresh) -> Result<EditedBody> {
    LineMerge merge = merge_edit(document, pulled, fresh.markdown);
    if (!merge.conflicts.empty()) return merge_conflict_error(document, merge.conflicts);
    EditedBody edited;
    if (auto written = push_markdown(document, merge.text, index, web_base); written.ok()) {
      const std::optional<std::string_view> held =
          well_formed(fresh.storage) ? std::optional<std::string_view>(stored) : std::nullopt;
      EditScope scope = edit_scope(document,
                                   {.before = fresh.markdown,
                                    .after = merge.text,
                                    .pulled = fresh.storage,
                                    .written = *written,
                                    .stored = held,
                                    .refusal_line = first_edited_line(document).value_or(1),
                                    .stored_blocks = blocks_of(held)},
                                   index, web_base);
      if (scope.refusal) return std::move(*scope.refusal);
      edited.kept = std::move(scope.kept);
    }
    edited.merged = std::move(merge.text);
    return edited;
  };

  std::optional<std::string> renamed;
  // Today's push of the Markdown as pulled: the one local changes made,
  // else made here.
  std::optional<std::string> pushed;
  std::optional<std::string_view> pulled_storage;
  bool agrees = false;
  if (sendable && changes.proof == BodyProof::Offline && changes.pulled_storage &&
      stored_hash() == sidecar.remote_storage_hash) {
    // The proof of local files holds while Confluence still has the body pulled.
    agrees = true;
    pulled_storage = *changes.pulled_storage;
    renamed = retitled_stored_body(stored, document, index);
  } else {
    if (changes.pulled_storage) {
      pulled_storage = *changes.pulled_storage;
    } else if (auto push = push_markdown(document, pulled, index, web_base); push.ok()) {
      pushed = std::move(*push);
      pulled_storage = *pushed;
    }
    if (pulled_storage) {
      compared = *pulled_storage;
      agrees = !body_difference(stored, compared, stored_spans, pulled_spans, &alike);
    }
    // Pages renamed on the server since the pull: the Markdown as pulled
    // now links under their new titles, which is this run's own change.
    if (!agrees && pulled_storage) {
      renamed = retitled_stored_body(stored, document, index);
      if (renamed) agrees = !body_difference(*renamed, *pulled_storage);
    }
  }
  if (agrees && sendable) {
    if (well_formed(*pulled_storage))
      return as_converted(*pulled_storage, renamed ? std::string_view(*renamed) : stored);
    // A legacy body is measured as a browser reads it, which does not see
    // all an older Markdown lost (the paragraph of each table cell): where
    // today's pull carries more of it, the edit goes into today's pull.
    auto fresh = proven_fresh_markdown(document, stored, index, web_base, site_web_base);
    if (!fresh.ok() || !fresh->proven || normalized_storage(fresh->storage) == normalized_storage(*pulled_storage))
      return as_converted(*pulled_storage, std::nullopt);
    return merged_into(*fresh);
  }

  auto fresh = proven_fresh_markdown(document, stored, index, web_base, site_web_base);
  if (!fresh.ok() || !fresh->proven) {
    if (allow_lossy) return EditedBody{};
    // Measured once more: the refusal names what it found.
    const auto difference = fresh.ok() ? body_difference(stored, fresh->storage) : std::nullopt;
    return lossy_body_error(document, difference ? difference->construct : std::string("the page"), stored);
  }
  return merged_into(*fresh);
}

std::optional<std::string> merge_already_written(const LocalDocument& document, std::string_view remote,
                                                 const DocumentIndex& index, std::string_view web_base,
                                                 std::string_view site_web_base) {
  if (!document.sidecar.last_pulled_body_markdown) return std::nullopt;
  // Today's pull of the merge written gives the merge back, and the edit
  // merges into it as the same change.
  auto fresh = proven_fresh_markdown(document, remote, index, web_base, site_web_base);
  if (!fresh.ok()) return std::nullopt;
  LineMerge merge = merge_edit(document, *document.sidecar.last_pulled_body_markdown, fresh->markdown);
  // Where today's pull writes the edited lines otherwise, the edit as
  // written stands: the conversion below must be the very body found, or
  // show it (sent with the blocks the edit did not touch as the page held
  // them).
  auto storage = push_markdown(document, merge.text, index, web_base);
  if (!storage.ok() || (*storage != remote && (!storage::is_well_formed_fragment(remote) ||
                                               body_difference(remote, *storage))))
    return std::nullopt;
  return std::move(merge.text);
}

}  // namespace velmora
