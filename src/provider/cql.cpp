#include "provider/cql.h"

#include <optional>

namespace velmora {

namespace {

constexpr std::string_view kBase = "(type = page OR type = blogpost)";
constexpr std::string_view kOrderMarker = " order by ";

bool starts_with_marker(std::string_view rest) {
  if (rest.size() < kOrderMarker.size()) return false;
  for (std::size_t i = 0; i < kOrderMarker.size(); ++i) {
    char c = rest[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kOrderMarker[i]) return false;
  }
  return true;
}

std::optional<std::size_t> order_split(std::string_view q) {
  bool quoted = false, escaped = false;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const char c = q[i];
    if (!quoted) {
      if (c == '"') quoted = true;
      else if (starts_with_marker(q.substr(i))) return i;
    } else if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      quoted = false;
    }
  }
  return std::nullopt;
}

std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string escape_cql_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

std::string build_cql(std::string_view query, bool is_cql) {
  std::string out(kBase);
  if (!is_cql) {
    out += " AND text ~ \"";
    out += escape_cql_string(query);
    out += "\" order by lastmodified desc";
    return out;
  }
  out += " AND (";
  if (auto split = order_split(query)) {
    out += trim_ws(query.substr(0, *split));
    out += ')';
    out += query.substr(*split);
  } else {
    out += query;
    out += ')';
  }
  return out;
}

}  // namespace velmora
