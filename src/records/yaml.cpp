#include "records/yaml.h"

#include <yaml.h>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>

namespace velmora::yaml {
namespace {

// Aliases are expanded by copying; this caps what a small text can expand to.
constexpr std::size_t kAliasNodeBudget = 100'000;

Mark mark_of(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() {
    if (filled_) yaml_event_delete(&ev_);
  }
  yaml_event_t* get() { return &ev_; }
  const yaml_event_t& operator*() const { return ev_; }
  void set_filled() { filled_ = true; }

 private:
  yaml_event_t ev_{};
  bool filled_ = false;
};

std::size_t node_count(const Node& n) {
  std::size_t count = 1;
  for (const auto& item : n.items) count += node_count(item);
  for (const auto& [k, v] : n.entries) count += node_count(k) + node_count(v);
  return count;
}

class Parser {
 public:
  explicit Parser(std::string_view text) {
    yaml_parser_initialize(&p_);
    yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() { yaml_parser_delete(&p_); }

  Status next(Event& ev) {
    if (!yaml_parser_parse(&p_, ev.get())) return parser_error();
    ev.set_filled();
    return {};
  }

  Result<Node> node(Event& ev, std::size_t depth) {
    const yaml_event_t& e = *ev;
    Node n;
    n.mark = mark_of(e.start_mark);
    const yaml_char_t* anchor = nullptr;
    switch (e.type) {
      case YAML_ALIAS_EVENT: {
        std::string name(reinterpret_cast<const char*>(e.data.alias.anchor));
        auto it = anchors_.find(name);
        if (it == anchors_.end()) return Error(at_mark("unknown anchor", n.mark));
        expanded_ += node_count(it->second);
        if (expanded_ > kAliasNodeBudget) return Error(at_mark("repetition limit exceeded", n.mark));
        return it->second;
      }
      case YAML_SCALAR_EVENT: {
        n.kind = Node::Kind::Scalar;
        n.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        switch (e.data.scalar.style) {
          case YAML_SINGLE_QUOTED_SCALAR_STYLE: n.style = ScalarStyle::SingleQuoted; break;
          case YAML_DOUBLE_QUOTED_SCALAR_STYLE: n.style = ScalarStyle::DoubleQuoted; break;
          case YAML_LITERAL_SCALAR_STYLE: n.style = ScalarStyle::Literal; break;
          case YAML_FOLDED_SCALAR_STYLE: n.style = ScalarStyle::Folded; break;
          default: n.style = ScalarStyle::Plain; break;
        }
        if (e.data.scalar.tag) n.tag = reinterpret_cast<const char*>(e.data.scalar.tag);
        anchor = e.data.scalar.anchor;
        break;
      }
      case YAML_SEQUENCE_START_EVENT: {
        if (depth + 1 > kRecursionLimit) return Error(at_mark("recursion limit exceeded", n.mark));
        n.kind = Node::Kind::Sequence;
        if (e.data.sequence_start.tag) n.tag = reinterpret_cast<const char*>(e.data.sequence_start.tag);
        anchor = e.data.sequence_start.anchor;
        for (;;) {
          Event child;
          VM_CHECK(next(child));
          if ((*child).type == YAML_SEQUENCE_END_EVENT) break;
          VM_TRY(item, node(child, depth + 1));
          n.items.push_back(std::move(item));
        }
        break;
      }
      case YAML_MAPPING_START_EVENT: {
        if (depth + 1 > kRecursionLimit) return Error(at_mark("recursion limit exceeded", n.mark));
        n.kind = Node::Kind::Mapping;
        if (e.data.mapping_start.tag) n.tag = reinterpret_cast<const char*>(e.data.mapping_start.tag);
        anchor = e.data.mapping_start.anchor;
        for (;;) {
          Event key_ev;
          VM_CHECK(next(key_ev));
          if ((*key_ev).type == YAML_MAPPING_END_EVENT) break;
          VM_TRY(key, node(key_ev, depth + 1));
          Event value_ev;
          VM_CHECK(next(value_ev));
          VM_TRY(value, node(value_ev, depth + 1));
          n.entries.push_back(Node::Entry{std::move(key), std::move(value)});
        }
        break;
      }
      default:
        return Error(at_mark("unexpected event", n.mark));
    }
    if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = n;
    return n;
  }

 private:
  Error parser_error() const {
    std::string message = p_.problem ? p_.problem : "unknown YAML error";
    std::string text = at_mark(message, mark_of(p_.problem_mark));
    if (p_.context) text += fmt::format(", {} at line {} column {}", p_.context, p_.context_mark.line + 1,
                                        p_.context_mark.column + 1);
    return Error(std::move(text));
  }

  yaml_parser_t p_{};
  std::map<std::string, Node> anchors_;
  std::size_t expanded_ = 0;
};

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> bool_text(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// YAML 1.2 core schema integers. A decimal with a leading zero stays a string:
// readers disagree on it (octal in YAML 1.1), so nothing is guessed.
std::optional<nlohmann::json> int_text(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o') && s[0] != '-' && s[0] != '+') {
    base = body[1] == 'x' ? 16 : 8;
    body.remove_prefix(2);
    bool ok = true;
    for (char c : body) {
      bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (base == 16 ? !hex : !(c >= '0' && c <= '7')) ok = false;
    }
    if (!ok) return std::nullopt;
  } else {
    if (!all_of(body, is_digit)) return std::nullopt;
    if (body.size() > 1 && body[0] == '0') return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, base);
  if (ec == std::errc::result_out_of_range) {
    double d = 0;
    std::from_chars(body.data(), body.data() + body.size(), d);
    return nlohmann::json(negative ? -d : d);
  }
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  if (!negative) {
    if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return nlohmann::json(static_cast<std::int64_t>(magnitude));
    return nlohmann::json(magnitude);
  }
  if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return nlohmann::json(-static_cast<std::int64_t>(magnitude));
  if (magnitude == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
    return nlohmann::json(std::numeric_limits<std::int64_t>::min());
  return nlohmann::json(-static_cast<double>(magnitude));
}

std::optional<double> float_text(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if ((body == ".nan" || body == ".NaN" || body == ".NAN") && s == body) return std::numeric_limits<double>::quiet_NaN();
  // [0-9]+(\.[0-9]*)? | \.[0-9]+, then an optional exponent.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double d = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (ec == std::errc::result_out_of_range) d = std::numeric_limits<double>::infinity();
  else if (ec != std::errc()) return std::nullopt;
  return negative ? -d : d;
}

// "0123", "-007": see int_text.
bool leading_zero_digits(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s.size() > 1 && s[0] == '0' && all_of(s, is_digit);
}

// What a scalar stands for as a JSON value.
nlohmann::json resolve_scalar(const Node& n) {
  bool plain = n.style == ScalarStyle::Plain;
  std::string_view tag = n.tag;
  bool core_tag = tag == kNullTag || tag == kBoolTag || tag == kIntTag || tag == kFloatTag;
  // An application's own tag ("!foo") does not change how a plain scalar reads.
  bool local_tag = tag.size() > 1 && tag[0] == '!';
  bool resolve = core_tag || (plain && (tag.empty() || local_tag));
  if (!resolve) return n.text;
  if (is_null_text(n.text) && (plain || tag == kNullTag)) return nullptr;
  if (auto b = bool_text(n.text)) return *b;
  if (auto i = int_text(n.text)) return *i;
  if (leading_zero_digits(n.text)) return n.text;
  if (auto f = float_text(n.text)) return *f;
  return n.text;
}

void append_json_escaped(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
}

// ---- writing -------------------------------------------------------------

// Decodes one UTF-8 code point; returns 0 length on invalid input.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t len = 0;
  if (c < 0x80) { cp = c; return 1; }
  if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
  else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
  else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

bool valid_utf8(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Characters a YAML reader refuses raw, or takes for a line break of its own:
// they can only travel escaped in a double-quoted scalar.
bool needs_escape(char32_t cp) {
  if (cp == '\n' || cp == '\t') return false;
  if (cp < 0x20 || cp == 0x7F) return true;
  if (cp >= 0x80 && cp <= 0x9F) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

bool any_needs_escape(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) return true;
    if (needs_escape(cp)) return true;
    i += n;
  }
  return false;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool numeric_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' || c == ':' ||
         c == '+' || c == '-';
}

// Whether a one-line string must be quoted to read back as the same string.
// Besides what YAML itself requires, this quotes what any common reader
// could take for a number, a date, a boolean or a null, and anything that
// ends in "---": the page file is split at the first "---" before a line break.
bool needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  Node probe;
  probe.text = std::string(s);
  if (!resolve_scalar(probe).is_string()) return true;
  static constexpr std::string_view kWords[] = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",  "No",
                                                "NO", "on", "On",  "ON",  "off", "Off", "OFF", "<<",  "="};
  for (auto w : kWords)
    if (s == w) return true;
  std::size_t first = (s[0] == '-' || s[0] == '+' || s[0] == '.') ? 1 : 0;
  if (first < s.size() && is_digit(s[first]) && all_of(s, numeric_char)) return true;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@` \t";
  if (kIndicators.find(s.front()) != std::string_view::npos) return true;
  char last = s.back();
  if (last == ' ' || last == '\t' || last == ':') return true;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos ||
      s.find('\t') != std::string_view::npos)
    return true;
  if (ends_with(s, "---") || starts_with(s, "...")) return true;
  return false;
}

std::vector<std::string_view> split_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = body.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(body.substr(start));
      return lines;
    }
    lines.push_back(body.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string_view strip_trailing_breaks(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

bool literal_fits(std::string_view s) {
  auto lines = split_lines(strip_trailing_breaks(s));
  bool any_content = false;
  for (auto line : lines) {
    if (!line.empty()) any_content = true;
    // A line ending in "---" would end the front matter early.
    if (ends_with(line, "---")) return false;
  }
  return any_content;
}

void append_single_quoted(std::string& out, std::string_view s) {
  out += '\'';
  for (char c : s) {
    if (c == '\'') out += "''";
    else out += c;
  }
  out += '\'';
}

void append_double_quoted(std::string& out, std::string_view s) {
  out += '"';
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) n = 1, cp = static_cast<unsigned char>(s[i]);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case 0: out += "\\0"; break;
      default:
        if (needs_escape(cp)) {
          if (cp <= 0xFF) out += fmt::format("\\x{:02X}", static_cast<unsigned>(cp));
          else out += fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
}

void append_spaces(std::string& out, std::size_t n) { out.append(n, ' '); }

void append_literal(std::string& out, std::string_view s, std::size_t column) {
  std::string_view body = strip_trailing_breaks(s);
  std::size_t trailing = s.size() - body.size();
  auto lines = split_lines(body);
  out += '|';
  for (auto line : lines) {
    if (line.empty()) continue;
    // Leading blanks on the first content line would be taken for indentation.
    if (line.front() == ' ' || line.front() == '\t') out += '2';
    break;
  }
  if (trailing == 0) out += '-';
  else if (trailing >= 2) out += '+';
  out += '\n';
  for (auto line : lines) {
    if (!line.empty()) {
      append_spaces(out, column + 2);
      out.append(line);
    }
    out += '\n';
  }
  for (std::size_t i = 1; i < trailing; ++i) out += '\n';
}

// libyaml reads an implicit key only when its ':' is within 1024 characters.
constexpr std::size_t kImplicitKeyLimit = 1000;

std::string number_text(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  double d = v.get<double>();
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  std::string text = fmt::format("{}", d);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

bool Node::is_untagged_plain() const { return kind == Kind::Scalar && style == ScalarStyle::Plain && tag.empty(); }
bool Node::is_empty_plain() const { return is_untagged_plain() && text.empty(); }
bool Node::is_null() const {
  if (kind != Kind::Scalar) return false;
  if (tag == kNullTag) return true;
  return is_untagged_plain() && is_null_text(text);
}

std::string at_mark(std::string_view message, Mark mark) {
  return fmt::format("{} at line {} column {}", message, mark.line, mark.column);
}

Result<std::optional<Node>> parse_document(std::string_view text) {
  Parser parser(text);
  Event start;
  VM_CHECK(parser.next(start));  // stream start
  Event doc_start;
  VM_CHECK(parser.next(doc_start));
  if ((*doc_start).type == YAML_STREAM_END_EVENT) return std::optional<Node>();
  Event root_ev;
  VM_CHECK(parser.next(root_ev));
  VM_TRY(root, parser.node(root_ev, 0));
  Event doc_end;
  VM_CHECK(parser.next(doc_end));
  Event after;
  VM_CHECK(parser.next(after));
  if ((*after).type != YAML_STREAM_END_EVENT)
    return Error(at_mark("deserializing from YAML containing more than one document is not supported",
                         mark_of((*after).start_mark)));
  return std::optional<Node>(std::move(root));
}

std::string describe(const Node& node) {
  if (node.kind == Node::Kind::Sequence) return "sequence";
  if (node.kind == Node::Kind::Mapping) return "map";
  nlohmann::json v = resolve_scalar(node);
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", node.text);
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number_float()) return fmt::format("floating point `{}`", node.text);
  std::string out = "string \"";
  append_json_escaped(out, node.text);
  out += '"';
  return out;
}

Result<nlohmann::json> to_json(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Scalar:
      return resolve_scalar(node);
    case Node::Kind::Sequence: {
      nlohmann::json arr = nlohmann::json::array();
      for (const auto& item : node.items) {
        VM_TRY(v, to_json(item));
        arr.push_back(std::move(v));
      }
      return arr;
    }
    case Node::Kind::Mapping: {
      nlohmann::json obj = nlohmann::json::object();
      for (const auto& [k, v] : node.entries) {
        if (!k.is_scalar()) return Error(at_mark(fmt::format("invalid type: {}, expected a string", describe(k)), k.mark));
        VM_TRY(value, to_json(v));
        obj[k.text] = std::move(value);
      }
      return obj;
    }
  }
  return nlohmann::json();
}

ScalarForm choose_scalar_form(std::string_view s, bool allow_block) {
  if (any_needs_escape(s)) return ScalarForm::DoubleQuoted;
  if (s.find('\n') != std::string_view::npos)
    return allow_block && literal_fits(s) ? ScalarForm::Literal : ScalarForm::DoubleQuoted;
  return needs_quotes(s) ? ScalarForm::SingleQuoted : ScalarForm::Plain;
}

void Writer::scalar(std::string_view s, std::size_t column, bool allow_block) {
  if (!valid_utf8(s)) failed_ = true;
  switch (choose_scalar_form(s, allow_block)) {
    case ScalarForm::Plain: out_.append(s); break;
    case ScalarForm::SingleQuoted: append_single_quoted(out_, s); break;
    case ScalarForm::DoubleQuoted: append_double_quoted(out_, s); break;
    case ScalarForm::Literal: append_literal(out_, s, column); return;
  }
  out_ += '\n';
}

bool Writer::key(std::string_view key, std::size_t column) {
  std::size_t start = out_.size();
  scalar(key, column, false);
  out_.pop_back();  // the line break
  if (out_.size() - start <= kImplicitKeyLimit) {
    out_ += ':';
    return false;
  }
  std::string written = out_.substr(start);
  out_.resize(start);
  out_ += "? ";
  out_ += written;
  out_ += '\n';
  append_spaces(out_, column);
  out_ += ':';
  return true;
}

void Writer::string_value(std::string_view s, std::size_t column) {
  out_ += ' ';
  scalar(s, column, true);
}

void Writer::json_value(const nlohmann::json& v, std::size_t column, bool after_dash) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: out_ += " null\n"; return;
    case nlohmann::json::value_t::boolean: out_ += v.get<bool>() ? " true\n" : " false\n"; return;
    case nlohmann::json::value_t::string: string_value(v.get_ref<const std::string&>(), column); return;
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out_ += " []\n";
        return;
      }
      // Items of a sequence under a key stand at the key's column; a
      // sequence inside a sequence continues the dash's line.
      std::size_t item_column = after_dash ? column + 2 : column;
      bool first = true;
      if (!after_dash) out_ += '\n';
      else out_ += ' ';
      for (const auto& item : v) {
        if (!first || !after_dash) append_spaces(out_, item_column);
        first = false;
        out_ += '-';
        json_value(item, item_column, true);
      }
      return;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out_ += " {}\n";
        return;
      }
      if (after_dash) {
        out_ += ' ';
        json_entries(v, column + 2, true);
      } else {
        out_ += '\n';
        json_entries(v, column + 2, false);
      }
      return;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      out_ += " null\n";
      return;
    default:
      out_ += ' ';
      out_ += number_text(v);
      out_ += '\n';
  }
}

void Writer::json_entries(const nlohmann::json& object, std::size_t column, bool first_inline) {
  bool first = true;
  for (const auto& [k, value] : object.items()) {
    if (!first || !first_inline) append_spaces(out_, column);
    first = false;
    bool explicit_key = key(k, column);
    // After an explicit "? key" line, a sequence value is indented so it
    // cannot be taken for a sibling of the key.
    if (explicit_key && value.is_array() && !value.empty()) {
      json_value(value, column, true);
    } else {
      json_value(value, column, false);
    }
  }
}

}  // namespace velmora::yaml
