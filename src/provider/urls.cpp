#include "provider/urls.h"

#include "records/utf8.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace velmora {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* v = nullptr;
    if (curl_url_get(h, part, &v, flags) != CURLUE_OK || !v) return std::nullopt;
    std::string s(v);
    curl_free(v);
    return s;
  }
};

Error url_error(CURLUcode code, std::string_view text) {
  return Error(fmt::format("invalid URL `{}`: {}", text, curl_url_strerror(code)));
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(pos, amp - pos);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string_view name = eq == std::string_view::npos ? piece : piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(replace_invalid_utf8(form_decode(name)), replace_invalid_utf8(form_decode(value)));
    }
    pos = amp + 1;
  }
  return pairs;
}

std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto encode = [](std::string& out, std::string_view s) {
    for (unsigned char c : s) {
      if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> drop_paging_params(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& pair : parse_form_urlencoded(query))
    if (pair.first != "limit" && pair.first != "start") kept.push_back(std::move(pair));
  return kept;
}

Result<ParsedUrl> parse_url(std::string_view text) {
  UrlHandle u;
  std::string s(text);
  if (CURLUcode c = curl_url_set(u.h, CURLUPART_URL, s.c_str(), 0); c != CURLUE_OK) return url_error(c, text);
  ParsedUrl p;
  p.scheme = lower(u.get(CURLUPART_SCHEME).value_or(""));
  p.host = lower(u.get(CURLUPART_HOST).value_or(""));
  p.port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  p.path = u.get(CURLUPART_PATH).value_or("/");
  p.query = u.get(CURLUPART_QUERY);
  p.url = u.get(CURLUPART_URL).value_or(s);
  return p;
}

Result<std::string> replace_url_query(std::string_view url, std::string_view query) {
  // Validated by the parser, rewritten by hand: the parser would re-case
  // the escapes of the kept pairs.
  VM_TRY(parsed, parse_url(url));
  (void)parsed;
  std::string_view head = url.substr(0, url.find_first_of("?#"));
  std::string out(head);
  if (!query.empty()) {
    out += '?';
    out += query;
  }
  return out;
}

std::optional<std::string> absolute_web_url(std::string_view base, const std::optional<std::string>& link) {
  if (!link) return std::nullopt;
  UrlHandle u;
  std::string b(base);
  if (curl_url_set(u.h, CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, link->c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
  return u.get(CURLUPART_URL);
}

std::optional<std::string> resolve_server_link(std::string_view fallback_base,
                                               const std::optional<std::string>& links_base,
                                               const std::optional<std::string>& link) {
  if (!link) return std::nullopt;
  {
    UrlHandle alone;
    if (curl_url_set(alone.h, CURLUPART_URL, link->c_str(), CURLU_URLENCODE) == CURLUE_OK)
      return alone.get(CURLUPART_URL);
  }
  // A listing gives every record the same base: it is read once a thread
  // for as long as it stays the same.
  thread_local std::string last_absolute_base;
  const auto absolute = [](const std::string& candidate) {
    if (!candidate.empty() && candidate == last_absolute_base) return true;
    if (!parse_url(candidate).ok()) return false;
    last_absolute_base = candidate;
    return true;
  };
  std::string base = links_base && absolute(*links_base) ? *links_base : std::string(fallback_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string joined = base;
  if (!link->starts_with('/') && !link->starts_with('?') && !link->starts_with('#')) joined += '/';
  joined += *link;
  UrlHandle u;
  if (curl_url_set(u.h, CURLUPART_URL, joined.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
  return u.get(CURLUPART_URL);
}

std::string site_url_normal_form(std::string_view base_url) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!base_url.empty() && blank(base_url.front())) base_url.remove_prefix(1);
  while (!base_url.empty() && blank(base_url.back())) base_url.remove_suffix(1);
  auto without_trailing_slashes = [](std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  };
  UrlHandle u;
  const std::string text(base_url);
  if (curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_DEFAULT_SCHEME) != CURLUE_OK)
    return without_trailing_slashes(text);
  const std::string scheme = lower(u.get(CURLUPART_SCHEME).value_or("https"));
  std::string out = scheme + "://" + lower(u.get(CURLUPART_HOST).value_or(""));
  if (auto port = u.get(CURLUPART_PORT)) {
    const bool default_port = (scheme == "https" && *port == "443") || (scheme == "http" && *port == "80");
    if (!default_port) out += ":" + *port;
  }
  return without_trailing_slashes(out + u.get(CURLUPART_PATH).value_or(""));
}

bool same_origin(std::string_view a, std::string_view b) {
  auto pa = parse_url(a);
  auto pb = parse_url(b);
  if (!pa.ok() || !pb.ok()) return false;
  return pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port;
}

bool all_ascii_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

Status check_numeric_id(std::string_view what, std::string_view id) {
  if (!id.empty() && all_ascii_digits(id)) return ok_status();
  return Error::cli(CliErrorKind::InvalidInput,
                    fmt::format("invalid {} ID `{}`: expected a numeric ID", what, id));
}

Status check_attachment_id(std::string_view id) {
  bool ok = !id.empty();
  for (unsigned char c : id)
    if (!is_alnum(c)) ok = false;
  if (ok) return ok_status();
  return Error::cli(CliErrorKind::InvalidInput,
                    fmt::format("invalid attachment ID `{}`: expected ASCII letters and digits", id));
}

Result<std::string> encode_path_segment(std::string_view what, std::string_view text) {
  if (text.empty() || text == "." || text == "..")
    return Error::cli(CliErrorKind::InvalidInput, fmt::format("invalid {} `{}`", what, text));
  return percent_encode(text);
}

}  // namespace velmora
