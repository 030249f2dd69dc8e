// Page, user and status references, emoticons, dates, instruction text,
// commented text and other macros in a line of text carried in Markdown link
// targets of the schemes "velmora-page", "velmora-user", "velmora-status",
// "velmora-emoticon", "velmora-time", "velmora-instruction",
// "velmora-comment", "velmora-colour" and "velmora-macro", and the
// writers that turn them back into storage resource identifiers.
#pragma once

#include "downwrite/hex.h"
#include "records/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

struct PagePlaceholder {
  std::optional<std::string> content_id;
  std::optional<std::string> space_key;
  std::optional<std::string> content_title;
  std::optional<std::string> anchor;  // travels as the URL fragment
  bool operator==(const PagePlaceholder&) const = default;
  // Only a placeholder naming its page by title or ID is written back as a
  // storage link; any other stays the HTML link it was written as.
  bool names_its_page() const { return content_title || content_id; }
};

struct UserPlaceholder {
  std::optional<std::string> account_id;
  std::optional<std::string> userkey;
  std::optional<std::string> username;
  bool operator==(const UserPlaceholder&) const = default;
};

struct StatusPlaceholder {
  std::string title;
  std::optional<std::string> colour;
  std::optional<std::string> subtle;  // the outlined lozenge's "subtle" parameter
  bool operator==(const StatusPlaceholder&) const = default;
};

// An emoticon: its name and the emoji the Cloud editor adds.
struct EmoticonPlaceholder {
  std::string name;
  std::optional<std::string> shortname;  // ac:emoji-shortname
  std::optional<std::string> id;         // ac:emoji-id
  std::optional<std::string> fallback;   // ac:emoji-fallback
  bool operator==(const EmoticonPlaceholder&) const = default;
};

// A date of the editor's date element ("time").
struct TimePlaceholder {
  std::string datetime;
  bool operator==(const TimePlaceholder&) const = default;
};

// The editor's instruction text (ac:placeholder), the link's label, and its
// type when it has one.
struct InstructionPlaceholder {
  std::optional<std::string> type;
  bool operator==(const InstructionPlaceholder&) const = default;
};

// Text an inline comment is on (ac:inline-comment-marker), the link's
// label, and the comment's reference.
struct CommentPlaceholder {
  std::string ref;
  bool operator==(const CommentPlaceholder&) const = default;
};

// Text in a colour (a span of the one style "color: {colour};"), the
// link's label, and the colour.
struct ColourPlaceholder {
  std::string colour;
  bool operator==(const ColourPlaceholder&) const = default;
};

// A macro of text parameters and no body in a line of text, which has no
// Markdown form of its own: the link's label is its name, the target its
// parameters in order.
struct MacroPlaceholder {
  std::vector<std::pair<std::string, std::string>> parameters;
  bool operator==(const MacroPlaceholder&) const = default;
};

// Builders; they never fail. An absent field writes no pair; the "?" stays.
std::string page_placeholder_url(const PagePlaceholder& page);
std::string user_placeholder_url(const UserPlaceholder& user);
std::string status_placeholder_url(const StatusPlaceholder& status);
std::string emoticon_placeholder_url(const EmoticonPlaceholder& emoticon);
std::string time_placeholder_url(const TimePlaceholder& time);
std::string instruction_placeholder_url(const InstructionPlaceholder& instruction);
std::string comment_placeholder_url(const CommentPlaceholder& comment);
std::string colour_placeholder_url(const ColourPlaceholder& colour);
std::string macro_placeholder_url(const MacroPlaceholder& macro);

// Parsers: nothing when the text is no placeholder of their kind.
std::optional<PagePlaceholder> parse_page_placeholder(std::string_view target);
std::optional<UserPlaceholder> parse_user_placeholder(std::string_view target);
std::optional<StatusPlaceholder> parse_status_placeholder(std::string_view target);
std::optional<EmoticonPlaceholder> parse_emoticon_placeholder(std::string_view target);
std::optional<TimePlaceholder> parse_time_placeholder(std::string_view target);
std::optional<InstructionPlaceholder> parse_instruction_placeholder(std::string_view target);
std::optional<CommentPlaceholder> parse_comment_placeholder(std::string_view target);
std::optional<ColourPlaceholder> parse_colour_placeholder(std::string_view target);
// Nothing, too, for a parameter without a name or named twice.
std::optional<MacroPlaceholder> parse_macro_placeholder(std::string_view target);

// The fields of a "key=value, key=value" list as a resource identifier's
// text form prints it, trimmed; empty and "<null>" values are left out.
// Nothing when a piece has no "=".
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> parse_placeholder_fields(
    std::string_view list);

// Storage writers.
Result<std::string> write_page_ref(const PagePlaceholder& page);       // <ri:page ... />
Result<std::string> page_reference_text(const PagePlaceholder& page);  // "SPACE:Title"
std::optional<std::string> write_user_ref(const UserPlaceholder& user);
std::optional<UserPlaceholder> parse_user_reference(std::string_view text);
std::optional<std::vector<std::string>> write_user_refs(const std::vector<std::string>& texts);
std::string write_space_ref(const std::vector<std::string>& space_keys);

// URL pieces shared by the placeholders and the link writers.
// application/x-www-form-urlencoded serialization of one name or value.
std::string form_urlencode(std::string_view text);
// The same, appended to `out`.
void append_form_urlencoded(std::string& out, std::string_view text);
// Form-encoded pairs "a=b&c=d" decoded in order.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view query);
// The URL fragment percent-encode set (tab, line feed and carriage return dropped).
std::string fragment_percent_encode(std::string_view text);
// Percent escapes decoded; a "%" not followed by two hexadecimal digits stays.
using downwrite::percent_decode;

// What push cannot read of a link target of a "velmora-" scheme: a scheme
// the dialect does not know, a host or form of another kind, a parameter the
// scheme does not take, or a parameter it cannot do without missing. The
// refusal's text and its hint; nothing for a target push reads whole, or
// one of no "velmora-" scheme.
struct UnreadPlaceholder {
  std::string message, hint;
};
std::optional<UnreadPlaceholder> unread_placeholder(std::string_view target);
// The same for an image's address: a link of the dialect shows no image,
// save a page's address by its ID.
std::optional<UnreadPlaceholder> unread_image_placeholder(std::string_view target);

// Whether `link` starts with a URI scheme: a letter, then letters, digits,
// "+", "-" or ".", then ":" ("slack:", "vscode:", "jira:", "velmora-page:").
bool has_uri_scheme(std::string_view link);
// False for "", "#...", "/...", and every link with a URI scheme: such a
// link is written as the link it is, never looked up in the tree.
bool is_relative_link(std::string_view link);
// Whether apply may read `link` (an address as an attribute holds it, its
// references decoded) as a link into the pulled tree, to a page or a
// page's attachment: a relative address whose path, percent-decoded, with
// "." and ".." taken, names a directory, an "index.md" or a file in an
// "attachments" folder, or climbs out of the page's directory.
bool may_name_tree_target(std::string_view link);

}  // namespace velmora
