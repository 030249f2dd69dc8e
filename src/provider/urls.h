// URL text helpers of the HTTP core: percent-encoding, form-encoded queries,
// URL parsing and resolution, and the checks that keep caller-supplied
// identifiers inside the one path segment they are meant for.
#pragma once

#include "records/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// ASCII letters, digits and - . _ ~ stay; every other byte becomes %XX
// (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

// application/x-www-form-urlencoded parsing: pieces between "&", empty
// pieces skipped, split at the first "=", "+" as a space, escapes decoded.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// application/x-www-form-urlencoded serialisation (space as "+", only
// ASCII letters, digits and * - . _ unescaped).
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// The query pairs except those named exactly "limit" or "start".
std::vector<std::pair<std::string, std::string>> drop_paging_params(std::string_view query);

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // explicit or the scheme's default
  std::string path;    // still percent-encoded
  std::optional<std::string> query;
  std::string url;     // the normalised whole
};

// Parses an absolute URL; the error carries the parser's own message.
Result<ParsedUrl> parse_url(std::string_view text);

// Replaces the query of an absolute URL (the URL parser's error on failure).
Result<std::string> replace_url_query(std::string_view url, std::string_view query);

// Resolves `link` against the absolute `base`; absent when either fails.
std::optional<std::string> absolute_web_url(std::string_view base, const std::optional<std::string>& link);

// A link of a REST answer as an absolute URL. The services give links
// relative to a base that carries the context path ("/confluence", "/wiki"):
// a relative link is appended to it, never resolved against the host root.
// The base is the answer's own `links_base` when it is an absolute URL, else
// `fallback_base`; an absolute link stands alone; absent when nothing parses.
std::optional<std::string> resolve_server_link(std::string_view fallback_base,
                                               const std::optional<std::string>& links_base,
                                               const std::optional<std::string>& link);

// A site's base URL in the one form sidecars record and compare: scheme and
// host lower-cased, the scheme's default port dropped, the context path kept
// without trailing slashes; user information, query and fragment left out
// (a secret in the URL is never recorded). Without a scheme it is https, as
// profiles take it. Text that does not parse stays as it is, without
// surrounding white space and trailing slashes.
std::string site_url_normal_form(std::string_view base_url);

// Scheme, host and port equal.
bool same_origin(std::string_view a, std::string_view b);

// An identifier that goes into a URL path (content, attachment, comment)
// must be a non-empty run of decimal digits, so it cannot name another
// resource. `what` is "content", "attachment" or "comment".
Status check_numeric_id(std::string_view what, std::string_view id);

// An attachment ID as both editions give it ("att123", or digits alone):
// a non-empty run of ASCII letters and digits, so it stays one path segment
// and one file-name part ("." "..", "/", "%" and the like never pass).
Status check_attachment_id(std::string_view id);

// A free text that becomes one path segment: percent-encoded, and refused
// when empty, "." or "..", which would address another resource.
Result<std::string> encode_path_segment(std::string_view what, std::string_view text);

bool all_ascii_digits(std::string_view text);

}  // namespace velmora
