#include "sync/relink.h"

#include <fmt/format.h>

#include <algorithm>

#include "markdown/dialect.h"
#include "markdown/storage_xml.h"
#include "sync/push_links.h"

namespace velmora {

namespace fs = std::filesystem;

std::string_view relink_reason_text(RelinkReason reason) {
  switch (reason) {
    case RelinkReason::NewTarget: return "links to a new page";
    case RelinkReason::RenamedTarget: return "links to a renamed page";
  }
  return "links to a renamed page";
}

bool sets_title(const LocalChanges& changes) {
  return changes.is_new ||
         std::find(changes.metadata.begin(), changes.metadata.end(), "title") != changes.metadata.end();
}

DocumentIndex settled_index(const DocumentIndex& index, const LocalChangeMap& changes, bool created_only) {
  DocumentIndex settled = index;
  for (const auto& [dir, change] : changes) {
    if (!sets_title(change) || (created_only && !change.is_new)) continue;
    auto settle = [&](DocumentMap& map, const fs::path& key) {
      auto it = map.find(key);
      if (it == map.end()) return;
      it->second.server_title = it->second.title;
      if (!it->second.content_id) it->second.content_id = "0";
    };
    settle(settled.by_dir, dir);
  }
  return settled;
}

std::vector<LinkRename> link_renames(const DocumentIndex& before, const DocumentIndex& after) {
  std::vector<LinkRename> renames;
  for (const auto& [dir, old_entry] : before.by_dir) {
    if (!old_entry.content_id) continue;
    const auto now = after.by_dir.find(dir);
    if (now == after.by_dir.end()) continue;
    const IndexedDocument& new_entry = now->second;
    LinkRename rename{old_entry.server_title.value_or(old_entry.title),
                      new_entry.server_title.value_or(new_entry.title), old_entry.space_key, new_entry.space_key};
    if (rename.old_title != rename.new_title || rename.old_space != rename.new_space)
      renames.push_back(std::move(rename));
  }
  return renames;
}

RelinkMap find_relinked(
    const std::vector<LocalDocument>& documents, const DocumentIndex& loaded, const LocalChangeMap& changes,
    bool allow_lossy, const std::function<std::string(const LocalDocument&)>& web_base,
    const std::function<bool(const LocalDocument&)>& counts) {
  RelinkMap relinked;
  const bool creates = std::any_of(changes.begin(), changes.end(), [](const auto& e) { return e.second.is_new; });
  const bool retitles = std::any_of(changes.begin(), changes.end(),
                                    [](const auto& e) { return !e.second.is_new && sets_title(e.second); });
  if (!creates && !retitles) return relinked;
  // Created pages settle first: a document that links to one needs its
  // Markdown converted again, whatever else it links to.
  const DocumentIndex created = creates ? settled_index(loaded, changes, true) : loaded;
  const DocumentIndex after = retitles ? settled_index(loaded, changes) : created;
  const std::vector<LinkRename> renames = retitles ? link_renames(loaded, after) : std::vector<LinkRename>{};
  for (const auto& document : documents) {
    if ((counts && !counts(document)) || in_trash(document)) continue;
    const std::string base = web_base(document);
    auto convert = [&](const DocumentIndex& index) {
      return prepare_body_for_push(document, index, allow_lossy, base);
    };
    auto before = convert(loaded);
    if (!before.ok()) continue;
    auto mid = creates ? convert(created) : before;
    if (!mid.ok()) continue;
    std::optional<RelinkReason> reason;
    Result<std::string> now = mid;
    if (*mid != *before) {
      reason = RelinkReason::NewTarget;
      if (retitles) now = convert(after);
    } else if (retitles) {
      now = convert(after);
      if (now.ok() && *now != *mid) reason = RelinkReason::RenamedTarget;
      // A link the Markdown keeps as raw storage converts the same either
      // way, but names the old title all the same.
      if (!reason && now.ok()) {
        const auto patched = relink_stored_body(*now, document_space_key(document), renames);
        if (patched && *patched != *now) reason = RelinkReason::RenamedTarget;
      }
    }
    if (reason && now.ok() && !malformed_storage_error(document, *now)) relinked.emplace(document.dir, *reason);
  }
  return relinked;
}

namespace {

// One attribute of a start tag as its bytes stand in the source.
struct AttributeSpan {
  std::string_view name;         // qualified, as written
  std::size_t value_begin = 0;   // after the opening quote
  std::size_t value_end = 0;     // at the closing quote
  char quote = '"';
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The element name and attributes of the well-formed start tag at `at`.
std::vector<AttributeSpan> start_tag_attributes(std::string_view source, std::size_t at, std::string_view& element) {
  std::vector<AttributeSpan> attributes;
  std::size_t i = at + 1;
  auto name_end = [&](std::size_t from) {
    while (from < source.size() && !is_space(source[from]) && source[from] != '=' && source[from] != '/' &&
           source[from] != '>')
      ++from;
    return from;
  };
  std::size_t end = name_end(i);
  element = source.substr(i, end - i);
  i = end;
  while (i < source.size()) {
    while (i < source.size() && is_space(source[i])) ++i;
    if (i >= source.size() || source[i] == '/' || source[i] == '>') break;
    end = name_end(i);
    AttributeSpan span;
    span.name = source.substr(i, end - i);
    i = end;
    while (i < source.size() && (is_space(source[i]) || source[i] == '=')) ++i;
    if (i >= source.size()) break;
    span.quote = source[i];
    span.value_begin = ++i;
    i = source.find(span.quote, i);
    if (i == std::string_view::npos) break;
    span.value_end = i++;
    attributes.push_back(span);
  }
  return attributes;
}

std::string attribute_text(std::string_view value, char quote) {
  std::string text = escape_attr(value);
  if (quote != '\'') return text;
  std::string out;
  for (char c : text) out += c == '\'' ? std::string("&#39;") : std::string(1, c);
  return out;
}

struct Edit {
  std::size_t at = 0, length = 0;
  std::string text;
};

}  // namespace

std::optional<std::string> relink_stored_body(std::string_view stored, const std::optional<std::string>& own_space,
                                              const std::vector<LinkRename>& renames) {
  constexpr std::string_view open = R"(<root xmlns:ac="urn:velmora-ac" xmlns:ri="urn:velmora-ri">)";
  constexpr std::string_view close = "</root>";
  const std::string wrapped = fmt::format("{}{}{}", open, stored, close);
  const std::optional<storage::Document> doc = storage::parse_document(wrapped);
  if (!doc) return std::nullopt;
  const std::string_view source = doc->source();
  std::vector<Edit> edits;

  auto visit = [&](const storage::NodeRef& node) {
    if (!node.is(dialect::kRiNamespace, "page")) return;
    const std::string_view* title = node.attr_ns(dialect::kRiNamespace, "content-title");
    if (title == nullptr) return;
    const std::string_view* space = node.attr_ns(dialect::kRiNamespace, "space-key");
    const std::optional<std::string> named_space = space ? std::optional<std::string>(*space) : own_space;
    const auto rename = std::find_if(renames.begin(), renames.end(), [&](const LinkRename& r) {
      return r.old_title == *title && r.old_space == named_space;
    });
    if (rename == renames.end()) return;
    std::string_view element;
    const auto spans = start_tag_attributes(source, node.begin(), element);
    const std::size_t colon = element.find(':');
    const std::string_view prefix = element.substr(0, colon == std::string_view::npos ? 0 : colon);
    const std::string title_name = fmt::format("{}:content-title", prefix);
    const std::string space_name = fmt::format("{}:space-key", prefix);
    const auto find_span = [&](const std::string& name) {
      return std::find_if(spans.begin(), spans.end(), [&](const AttributeSpan& s) { return s.name == name; });
    };
    const auto title_span = find_span(title_name);
    if (title_span == spans.end()) return;  // a prefix of its own: left as written
    if (rename->new_title != rename->old_title)
      edits.push_back({title_span->value_begin, title_span->value_end - title_span->value_begin,
                       attribute_text(rename->new_title, title_span->quote)});
    if (rename->new_space == rename->old_space || !rename->new_space) return;
    if (const auto space_span = find_span(space_name); space_span != spans.end()) {
      edits.push_back({space_span->value_begin, space_span->value_end - space_span->value_begin,
                       attribute_text(*rename->new_space, space_span->quote)});
    } else if (rename->new_space != own_space) {
      edits.push_back({title_span->value_end + 1, 0,
                       fmt::format(" {}=\"{}\"", space_name, attribute_text(*rename->new_space, '"'))});
    }
  };

  // Every element, depth first.
  std::vector<storage::NodeRef> stack{doc->root()};
  while (!stack.empty()) {
    const storage::NodeRef node = stack.back();
    stack.pop_back();
    visit(node);
    for (storage::NodeRef child = node.first_child(); child; child = child.next_sibling()) stack.push_back(child);
  }

  std::string out(stored);
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
  for (const Edit& edit : edits) out.replace(edit.at - open.size(), edit.length, edit.text);
  return out;
}

}  // namespace velmora
