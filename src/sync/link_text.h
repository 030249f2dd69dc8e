// Text helpers shared by link rewriting on pull and link restoration on push.
#pragma once

#include <re2/re2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::link_text {

// Lines split at "\n", a "\r" ending a line dropped; a final "\n" starts no
// further line.
std::vector<std::string_view> split_lines(std::string_view text);

// Every non-overlapping match replaced, scanning from the left; `replace`
// gets the whole match and its groups (absent groups as empty views).
std::string replace_matches(
    std::string_view text, const RE2& re,
    const std::function<std::string(const std::vector<std::string_view>&)>& replace);

// A "!page-link TARGET" or "!page TARGET" macro parameter value: its type
// word and the target with white space trimmed; absent for any other value.
struct TypedPageValue {
  std::string_view kind;
  std::string_view target;
};
std::optional<TypedPageValue> typed_page_value(std::string_view value);
// What every typed value starts with.
inline constexpr std::string_view kTypedPagePrefix = "!page";

// The Markdown with the parameter lines of its macro fences rewritten, each
// "key: value" line by `rewrite` (the key with the indent before it, the
// value trimmed) where it gives the new line; every other line passes
// unchanged, line ends as "\n". A fence's parameters are the lines after an
// opening line outside code that `opens` accepts (given the header, colons
// and name) up to its closing line or the "---" line that starts its body:
// that body is Markdown, whose own fences have parameters of their own.
std::string rewrite_fence_parameters(
    std::string_view markdown, const std::function<bool(std::string_view header)>& opens,
    const std::function<std::optional<std::string>(std::string_view key, std::string_view value)>& rewrite);

// The relative path from `base_dir` to `target` as link text ("/" between
// components, no percent-encoding); the target itself where no relative path
// exists.
std::string relative_link(std::string_view base_dir, std::string_view target);

// Paths as text, "/" their only separator, for the links of a whole tree:
// std::filesystem::path splits each path it makes into components, so that
// every link would cost more the deeper the tree is.

// `dir` / `name`, as std::filesystem::path joins them.
std::string join_path(std::string_view dir, std::string_view name);

// `path` with each run of "/" made one, so that the texts of paths equal as
// paths are equal; in `buffer` only when it has such a run.
std::string_view single_slashes(std::string_view path, std::string& buffer);

// What filename() and parent_path() give for a path normalize_path made.
std::string_view path_file_name(std::string_view path);
std::string_view path_parent(std::string_view path);

// `path` without "." and empty components, each ".." taking away the
// component before it (and none at the start): normalize_path's text.
std::string normalize_path_text(std::string_view path);

// What normalize_path makes of `normal_dir` / `path`, for a `normal_dir`
// that is normal already, at the cost of `path` alone.
std::string resolve_path_text(std::string_view normal_dir, std::string_view path);
// The same made in `out` (which keeps nothing else), of `path`
// percent-decoded where `percent_encoded`, with room for `spare` bytes
// more: one buffer for what a link names, however many steps it takes.
void resolve_path_into(std::string& out, std::string_view normal_dir, std::string_view path, bool percent_encoded,
                       std::size_t spare = 0);

// The page a Confluence page address names as a whole: "/pages/ID" (with a
// title segment) or "viewpage.action?pageId=ID" (with more query pairs),
// then an optional anchor. `prefix` is the address up to the ID, `fragment`
// the anchor with its "#" or empty.
struct PageAddress {
  std::string prefix, content_id, fragment;
};
std::optional<PageAddress> page_address(std::string_view href);

// The file a Confluence attachment download address names as a whole
// ("…download/attachments/ID/NAME", a query and an anchor after it), as
// written in the address; `fragment` the anchor with its "#" or empty.
struct AttachmentAddress {
  std::string file_name, fragment;
};
std::optional<AttachmentAddress> attachment_address(std::string_view href);

}  // namespace velmora::link_text
