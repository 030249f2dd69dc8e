#include "records/json.h"
#include "records/utf8.h"

#include <fmt/format.h>

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

namespace velmora::json {

namespace {

bool valid_utf8(const unsigned char* s, std::size_t n) {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(s), n));
}


int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end a plain run inside a string.
struct StringStops {
  bool stop[256];
  constexpr StringStops() : stop() {
    for (int i = 0; i < 0x20; ++i) stop[i] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StringStops kStops{};

// The quote that closes a string whose text begins at `p` (a quote after an
// even run of backslashes), or null.
const char* closing_quote(const char* p, const char* end) {
  for (const char* q = p; q < end; ++q) {
    q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
    if (q == nullptr) return nullptr;
    std::size_t backslashes = 0;
    while (q - backslashes > p && q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return q;
  }
  return nullptr;
}

// The end of the plain run from `p`: the first byte that stops it, or `end`.
// Eight bytes are looked at a time (a string is mostly plain: a page body in
// a sidecar is kilobytes with a few escapes); `ascii` is cleared on a byte
// of 0x80 or more.
const char* plain_run_end(const char* p, const char* end, bool& ascii) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Whether any byte of `w` is below `n` (n <= 0x80): exact as a whole.
  const auto any_below = [](std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHighs; };
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if ((w & kHighs) != 0) ascii = false;
    if (any_below(w, 0x20) | any_below(w ^ (kOnes * '"'), 1) | any_below(w ^ (kOnes * '\\'), 1)) break;
    p += 8;
  }
  while (p < end && !kStops.stop[static_cast<unsigned char>(*p)]) {
    if (static_cast<unsigned char>(*p) >= 0x80) ascii = false;
    ++p;
  }
  return p;
}

// Bytes the writer escapes.
struct EscapeTable {
  char code[256];
  constexpr EscapeTable() : code() {
    for (int i = 0; i < 0x20; ++i) code[i] = 'u';
    code['\b'] = 'b';
    code['\t'] = 't';
    code['\n'] = 'n';
    code['\f'] = 'f';
    code['\r'] = 'r';
    code[static_cast<unsigned char>('"')] = '"';
    code[static_cast<unsigned char>('\\')] = '\\';
  }
};
constexpr EscapeTable kEscapes{};

}  // namespace

// ---------------------------------------------------------------------------

void fail_custom(std::string message) { throw ReadFailure{std::move(message), false, 0, 0}; }

void fail_invalid_length(std::size_t length, std::string_view expected) {
  fail_custom(fmt::format("invalid length {}, expected {}", length, expected));
}

std::string one_of_list(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += fmt::format("`{}`", names[i]);
  }
  return s;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out += "\"";
  return out;
}

std::string format_double(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  std::string out;
  if (sci.front() == '-') { out.push_back('-'); sci.remove_prefix(1); }
  auto epos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, epos))
    if (ch != '.') digits.push_back(ch);
  int exp10 = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // position of the decimal point
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out += digits.substr(0, 1);
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string found_of_value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case T::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case T::number_float: return fmt::format("floating point `{}`", format_double(v.get<double>()));
    case T::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "unit value";
  }
}

void fail_invalid_type_of(const nlohmann::json& found, std::string_view expected) {
  fail_custom(fmt::format("invalid type: {}, expected {}", found_of_value(found), expected));
}

Error read_error(const ReadFailure& f) {
  return Error(fmt::format("{} at line {} column {}", f.message, f.line, f.column));
}

// ---------------------------------------------------------------------------
// Reader

Reader::Reader(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

std::pair<std::size_t, std::size_t> Reader::position() const {
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < p_; ++q) {
    if (*q == '\n') { ++line; line_start = q + 1; }
  }
  return {line, static_cast<std::size_t>(p_ - line_start)};
}

void Reader::fix(ReadFailure& f) const {
  if (f.positioned) return;
  auto [line, column] = position();
  f.positioned = true;
  f.line = line;
  f.column = column;
}

void Reader::fail_here(std::string message) const {
  ReadFailure f{std::move(message), false, 0, 0};
  fix(f);
  throw f;
}

void Reader::fail_peek(std::string message) const {
  Reader copy = *this;
  if (copy.p_ < copy.end_) ++copy.p_;
  copy.fail_here(std::move(message));
}

int Reader::peek_ws() {
  while (p_ < end_) {
    char c = *p_;
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') { ++p_; continue; }
    return static_cast<unsigned char>(c);
  }
  return -1;
}

int Reader::peek_value() {
  int c = peek_ws();
  if (c < 0) fail_peek("EOF while parsing a value");
  return c;
}

void Reader::enter() {
  if (--remaining_depth_ < 0) fail_peek("recursion limit exceeded");
}

void Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ >= end_) fail_here("EOF while parsing a value");
    char c = *p_++;
    if (c != expected) fail_here("expected ident");
  }
}

bool Reader::take_null() {
  if (peek_ws() != 'n') return false;
  eat();
  parse_ident("ull");
  return true;
}

// At the opening quote (already consumed). Appends the decoded text. The
// text is checked as UTF-8 once the closing quote is consumed.
void Reader::parse_string_into(std::string& out) {
  const std::size_t base = out.size();
  const char* run = p_;
  bool ascii = true;
  for (;;) {
    p_ = plain_run_end(p_, end_, ascii);
    if (p_ >= end_) fail_here("EOF while parsing a string");
    char c = *p_;
    if (c == '"') {
      out.append(run, p_);
      ++p_;
      if (!ascii && !valid_utf8(reinterpret_cast<const unsigned char*>(out.data() + base), out.size() - base))
        fail_here("invalid unicode code point");
      return;
    }
    if (c == '\\') {
      out.append(run, p_);
      ++p_;
      if (p_ >= end_) fail_here("EOF while parsing a string");
      char e = *p_++;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto hex4 = [&]() -> std::uint32_t {
            if (end_ - p_ < 4) { p_ = end_; fail_here("EOF while parsing a string"); }
            std::uint32_t n = 0;
            for (int k = 0; k < 4; ++k) {
              int v = hex_val(static_cast<unsigned char>(*p_));
              ++p_;
              if (v < 0) fail_here("invalid escape");
              n = (n << 4) | static_cast<std::uint32_t>(v);
            }
            return n;
          };
          std::uint32_t n = hex4();
          if (n >= 0xDC00 && n <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
          if (n >= 0xD800 && n <= 0xDBFF) {
            if (p_ >= end_) fail_here("EOF while parsing a string");
            if (*p_ != '\\') { ++p_; fail_here("lone leading surrogate in hex escape"); }
            ++p_;
            if (p_ >= end_) fail_here("EOF while parsing a string");
            if (*p_ != 'u') { ++p_; fail_here("lone leading surrogate in hex escape"); }
            ++p_;
            std::uint32_t n2 = hex4();
            if (n2 < 0xDC00 || n2 > 0xDFFF) fail_here("lone leading surrogate in hex escape");
            n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
          }
          append_utf8(out, static_cast<char32_t>(n));
          break;
        }
        default:
          fail_here("invalid escape");
      }
      run = p_;
      continue;
    }
    // A control character.
    ++p_;
    fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

std::string_view Reader::string_body() {
  // Fast path: no escapes, ASCII.
  const char* start = p_;
  bool ascii = true;
  const char* q = plain_run_end(p_, end_, ascii);
  if (q < end_ && *q == '"' &&
      (ascii || valid_utf8(reinterpret_cast<const unsigned char*>(start), static_cast<std::size_t>(q - start)))) {
    p_ = q + 1;
    return std::string_view(start, static_cast<std::size_t>(q - start));
  }
  scratch_.clear();
  parse_string_into(scratch_);
  return scratch_;
}

void Reader::read_string(std::string& out, std::string_view expected) {
  int c = peek_value();
  if (c != '"') fail_invalid_type(expected);
  eat();
  out.clear();
  // Sized once, as its text up to the closing quote (escapes only shorten
  // it), so a long value is not grown by doubling and copied each time.
  if (const char* close = closing_quote(p_, end_)) out.reserve(static_cast<std::size_t>(close - p_));
  parse_string_into(out);
  // A value with many escapes may still hold much more than it needs; a
  // record may hold it for a whole run (a page body until its page is
  // written).
  if (out.size() >= 1024 && out.capacity() - out.size() > out.size() / 8) out.shrink_to_fit();
}

bool Reader::read_bool(std::string_view expected) {
  int c = peek_value();
  if (c == 't') { eat(); parse_ident("rue"); return true; }
  if (c == 'f') { eat(); parse_ident("alse"); return false; }
  fail_invalid_type(expected);
}

Reader::Number Reader::parse_number() {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') { negative = true; ++p_; }
  if (p_ >= end_) fail_here("EOF while parsing a value");
  char first = *p_++;
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    if (p_ < end_ && *p_ >= '0' && *p_ <= '9') fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      std::uint64_t d = static_cast<std::uint64_t>(*p_ - '0');
      if (!overflow && (significand > (UINT64_MAX - d) / 10)) overflow = true;
      if (!overflow) significand = significand * 10 + d;
      ++p_;
    }
  } else {
    fail_here("invalid number");
  }
  bool is_float = overflow;
  if (p_ < end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    bool any = false;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') { ++p_; any = true; }
    if (!any) {
      if (p_ < end_) fail_peek("invalid number");
      fail_peek("EOF while parsing a value");
    }
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_) fail_here("EOF while parsing a value");
    char d = *p_++;
    if (d < '0' || d > '9') fail_here("invalid number");
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  Number n{};
  if (!is_float) {
    if (!negative) {
      n.kind = Number::U64;
      n.u = significand;
      return n;
    }
    if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1 && significand != 0) {
      n.kind = Number::I64;
      n.i = significand == static_cast<std::uint64_t>(INT64_MAX) + 1
                ? INT64_MIN
                : -static_cast<std::int64_t>(significand);
      return n;
    }
    // -0 and integers below the signed range read as floating point.
  }
  n.kind = Number::F64;
  double v = 0;
  auto res = std::from_chars(start, p_, v);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the magnitude's order.
    std::string_view text(start, static_cast<std::size_t>(p_ - start));
    long order = 0;
    std::size_t i = text[0] == '-' ? 1 : 0;
    bool seen_nonzero = false;
    long int_digits = 0;
    long lead_zero_frac = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (text[i] != '0') seen_nonzero = true;
      if (seen_nonzero) ++int_digits;
    }
    if (i < text.size() && text[i] == '.') {
      for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (!seen_nonzero) {
          if (text[i] == '0') ++lead_zero_frac; else seen_nonzero = true;
        }
      }
    }
    long exp = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      bool eneg = false;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) eneg = text[i++] == '-';
      for (; i < text.size(); ++i) {
        if (exp < 100000000) exp = exp * 10 + (text[i] - '0');
      }
      if (eneg) exp = -exp;
    }
    order = (int_digits > 0 ? int_digits : -lead_zero_frac) + exp;
    if (order > 0) fail_here("number out of range");
    v = negative ? -0.0 : 0.0;
  } else if (!std::isfinite(v)) {
    fail_here("number out of range");
  }
  n.f = v;
  return n;
}

std::string Reader::found_of_number(const Number& n) const {
  switch (n.kind) {
    case Number::U64: return fmt::format("integer `{}`", n.u);
    case Number::I64: return fmt::format("integer `{}`", n.i);
    case Number::F64: break;
  }
  return fmt::format("floating point `{}`", format_double(n.f));
}

std::string Reader::describe_found() {
  int c = peek_value();
  switch (c) {
    case 'n': eat(); parse_ident("ull"); return "null";
    case 't': eat(); parse_ident("rue"); return "boolean `true`";
    case 'f': eat(); parse_ident("alse"); return "boolean `false`";
    case '"': {
      eat();
      std::string s;
      parse_string_into(s);
      return "string " + debug_quoted(s);
    }
    case '[': return "sequence";
    case '{': return "map";
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return found_of_number(parse_number());
      fail_peek("expected value");
  }
}

void Reader::fail_invalid_type(std::string_view expected) {
  std::string found = describe_found();
  fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

std::uint64_t Reader::read_u64(std::string_view expected) {
  int c = peek_value();
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n = parse_number();
    if (n.kind == Number::U64) return n.u;
    if (n.kind == Number::I64)
      fail_here(fmt::format("invalid value: {}, expected {}", found_of_number(n), expected));
    fail_here(fmt::format("invalid type: {}, expected {}", found_of_number(n), expected));
  }
  fail_invalid_type(expected);
}

bool Reader::next_key(bool& first, std::string_view& key) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c < 0) {
    fail_peek("EOF while parsing an object");
  } else if (!first) {
    fail_peek("expected `,` or `}`");
  }
  first = false;
  if (c == '"') {
    eat();
    key = string_body();
    return true;
  }
  if (c == '}') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing a value");
  fail_peek("key must be a string");
}

void Reader::read_colon() {
  int c = peek_ws();
  if (c == ':') { eat(); return; }
  if (c < 0) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

void Reader::end_object() {
  int c = peek_ws();
  if (c == '}') { eat(); return; }
  if (c == ',') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing an object");
  fail_peek("trailing characters");
}

bool Reader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c < 0) {
    fail_peek("EOF while parsing a list");
  } else if (!first) {
    fail_peek("expected `,` or `]`");
  }
  first = false;
  if (c == ']') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing a value");
  return true;
}

void Reader::end_array() {
  int c = peek_ws();
  if (c == ']') { eat(); return; }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') fail_peek("trailing comma");
    fail_peek("trailing characters");
  }
  if (c < 0) fail_peek("EOF while parsing a list");
  fail_peek("trailing characters");
}

void Reader::settle_object_after_failure() {
  if (peek_ws() == '}') eat();
}

void Reader::settle_array_after_failure() {
  int c = peek_ws();
  if (c == ']') eat();
  else if (c == ',') { eat(); peek_ws(); }
}

void Reader::end_document() {
  if (peek_ws() >= 0) fail_peek("trailing characters");
}

void Reader::skip_value() {
  int c = peek_value();
  switch (c) {
    case 'n': eat(); parse_ident("ull"); return;
    case 't': eat(); parse_ident("rue"); return;
    case 'f': eat(); parse_ident("alse"); return;
    case '"': {
      eat();
      // Same checks as a read, without keeping the text.
      scratch_.clear();
      parse_string_into(scratch_);
      return;
    }
    case '[': {
      enter();
      eat();
      bool first = true;
      while (next_element(first)) skip_value();
      end_array();
      leave();
      return;
    }
    case '{': {
      enter();
      eat();
      bool first = true;
      std::string_view key;
      while (next_key(first, key)) {
        read_colon();
        skip_value();
      }
      end_object();
      leave();
      return;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) { parse_number(); return; }
      fail_peek("expected value");
  }
}

void Reader::read_value(nlohmann::json& out) { read_value_depth(out); }

void Reader::read_value_depth(nlohmann::json& out) {
  int c = peek_value();
  switch (c) {
    case 'n': eat(); parse_ident("ull"); out = nullptr; return;
    case 't': eat(); parse_ident("rue"); out = true; return;
    case 'f': eat(); parse_ident("alse"); out = false; return;
    case '"': {
      eat();
      std::string s;
      parse_string_into(s);
      out = std::move(s);
      return;
    }
    case '[': {
      enter();
      eat();
      out = nlohmann::json::array();
      bool first = true;
      while (next_element(first)) {
        nlohmann::json e;
        read_value_depth(e);
        out.push_back(std::move(e));
      }
      end_array();
      leave();
      return;
    }
    case '{': {
      enter();
      eat();
      out = nlohmann::json::object();
      auto& obj = out.get_ref<nlohmann::json::object_t&>();
      bool first = true;
      std::string_view key;
      while (next_key(first, key)) {
        auto [it, inserted] = obj.try_emplace(std::string(key));
        if (!inserted) fail_here(fmt::format("duplicate field `{}`", it->first));
        read_colon();
        read_value_depth(it->second);
      }
      end_object();
      leave();
      return;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n = parse_number();
        if (n.kind == Number::U64) out = n.u;
        else if (n.kind == Number::I64) out = n.i;
        else out = n.f;
        return;
      }
      fail_peek("expected value");
  }
}

// ---------------------------------------------------------------------------
// Enumerations

std::size_t read_unit_variant(Reader& r, std::span<const std::string_view> names) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peek("EOF while parsing a value");
  auto match = [&](std::string_view s) -> std::size_t {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == s) return i;
    r.fail_here(fmt::format("unknown variant `{}`, expected {}", s, one_of_list(names)));
  };
  if (c == '"') {
    r.eat();
    return match(r.string_body());
  }
  if (c == '{') {
    r.enter();
    r.eat();
    if (r.peek_value() != '"') r.fail_invalid_type("variant identifier");
    r.eat();
    std::size_t idx = match(r.string_body());
    r.read_colon();
    if (!r.take_null()) r.fail_invalid_type("unit");
    int e = r.peek_ws();
    if (e == '}') {
      r.eat();
      r.leave();
      return idx;
    }
    if (e < 0) r.fail_here("EOF while parsing an object");
    r.fail_here("expected value");
  }
  r.fail_peek("expected value");
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// The escaped bytes of `s`, without its quotes: each byte is escaped on its
// own, so a string may be escaped in pieces cut anywhere.
void append_escaped(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  // The bytes it escapes are those that end a plain run: a sidecar's long
  // Markdown is skipped eight bytes at a time between its line breaks.
  bool ascii = true;
  while ((p = plain_run_end(p, end, ascii)) < end) {
    const char code = kEscapes.code[static_cast<unsigned char>(*p)];
    out.append(run, p);
    if (code == 'u') {
      static const char* hex = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(*p);
      char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(buf, 6);
    } else {
      out.push_back('\\');
      out.push_back(code);
    }
    ++p;
    run = p;
  }
  out.append(run, end);
}

}  // namespace

void write_escaped(std::string& out, std::string_view s) {
  out.push_back('"');
  append_escaped(out, s);
  out.push_back('"');
}

void Writer::separator() {
  drain_if_full();
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (pretty_) {
    out_.push_back('\n');
    out_.append(has_items_.size() * 2, ' ');
  }
}

void Writer::begin_object() {
  out_.push_back('{');
  has_items_.push_back(false);
}

void Writer::key(std::string_view k) {
  separator();
  write_escaped(out_, k);
  if (pretty_) out_.append(": ");
  else out_.push_back(':');
}

void Writer::end_object() {
  bool any = has_items_.back();
  has_items_.pop_back();
  if (any && pretty_) {
    out_.push_back('\n');
    out_.append(has_items_.size() * 2, ' ');
  }
  out_.push_back('}');
}

void Writer::begin_array() {
  out_.push_back('[');
  has_items_.push_back(false);
}

void Writer::element() { separator(); }

void Writer::end_array() {
  bool any = has_items_.back();
  has_items_.pop_back();
  if (any && pretty_) {
    out_.push_back('\n');
    out_.append(has_items_.size() * 2, ' ');
  }
  out_.push_back(']');
}

void Writer::string(std::string_view s) {
  if (drain_ == nullptr || s.size() <= kDrainSize) return write_escaped(out_, s);
  out_.push_back('"');
  for (std::size_t at = 0; at < s.size(); at += kDrainSize) {
    append_escaped(out_, s.substr(at, kDrainSize));
    drain_if_full();
  }
  out_.push_back('"');
}

void Writer::u64(std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::i64(std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::boolean(bool v) { out_.append(v ? "true" : "false"); }
void Writer::null() { out_.append("null"); }
void Writer::number(double v) { out_.append(format_double(v)); }

void Writer::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: null(); return;
    case T::boolean: boolean(v.get<bool>()); return;
    case T::number_unsigned: u64(v.get<std::uint64_t>()); return;
    case T::number_integer: i64(v.get<std::int64_t>()); return;
    case T::number_float: number(v.get<double>()); return;
    case T::string: string(v.get_ref<const std::string&>()); return;
    case T::array:
      begin_array();
      for (const auto& e : v) { element(); value(e); }
      end_array();
      return;
    case T::object:
      begin_object();
      for (const auto& [k, e] : v.get_ref<const nlohmann::json::object_t&>()) { key(k); value(e); }
      end_object();
      return;
    case T::binary:
    case T::discarded:
      null();
      return;
  }
}

// ---------------------------------------------------------------------------
// Codecs of this file

void Codec<UtcDateTime>::read(Reader& r, UtcDateTime& out) {
  std::string s;
  r.read_string(s, "an RFC 3339 formatted date and time string");
  auto parsed = parse_rfc3339(s);
  if (!parsed.ok()) r.fail_here(parsed.error().display());
  out = *parsed;
}

void Codec<std::filesystem::path>::read(Reader& r, std::filesystem::path& out) {
  std::string s;
  r.read_string(s);
  out = std::filesystem::path(s);
}

namespace {
const std::string& checked_path_text(const std::filesystem::path& v) {
  const std::string& s = v.native();
  if (!valid_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size()))
    throw WriteFailure{"path contains invalid UTF-8 characters"};
  return s;
}
}  // namespace

void Codec<std::filesystem::path>::write(Writer& w, const std::filesystem::path& v) {
  w.string(checked_path_text(v));
}

nlohmann::json Codec<std::filesystem::path>::to_value(const std::filesystem::path& v) {
  return checked_path_text(v);
}

// ---------------------------------------------------------------------------
// Records

std::string RecordTable::array_expecting() const {
  return expecting_ + " with " + std::to_string(fields_.size()) +
         (fields_.size() == 1 ? " element" : " elements");
}

int RecordTable::find(std::string_view key) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    for (const auto& k : fields_[i].keys)
      if (k == key) return static_cast<int>(i);
  return -1;
}

void RecordTable::add_field(std::string_view key, Presence presence,
                            std::shared_ptr<const FieldOps> ops) {
  assert(fields_.size() < 64 && "the reader tracks seen fields in 64 bits");
  FieldDesc f;
  f.keys.emplace_back(key);
  f.presence = presence;
  f.ops = std::move(ops);
  fields_.push_back(std::move(f));
}

void read_fields(Reader& r, void* out, const RecordTable& d) {
  const auto& fields = d.fields();
  int c = r.peek_value();
  if (c == '{') {
    r.enter();
    r.eat();
    try {
      std::uint64_t seen = 0;
      bool first = true;
      std::string_view key;
      while (r.next_key(first, key)) {
        int idx = d.find(key);
        if (idx < 0) {
          r.read_colon();
          r.skip_value();
          continue;
        }
        std::uint64_t bit = std::uint64_t{1} << idx;
        if (seen & bit) fail_custom("duplicate field `" + fields[idx].keys[0] + "`");
        seen |= bit;
        r.read_colon();
        fields[idx].ops->read(r, out);
      }
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (seen & (std::uint64_t{1} << i)) continue;
        if (fields[i].presence == Presence::Required)
          fail_custom("missing field `" + fields[i].keys[0] + "`");
        fields[i].ops->reset(out);
      }
      r.end_object();
      r.leave();
    } catch (ReadFailure& f) {
      if (!f.positioned) { r.settle_object_after_failure(); r.fix(f); }
      throw;
    }
    return;
  }
  if (c == '[') {
    r.enter();
    r.eat();
    try {
      bool first = true;
      bool ended = false;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!ended && r.next_element(first)) {
          fields[i].ops->read(r, out);
          continue;
        }
        ended = true;
        if (fields[i].presence != Presence::Defaulted) fail_invalid_length(i, d.array_expecting());
        fields[i].ops->reset(out);
      }
      r.end_array();
      r.leave();
    } catch (ReadFailure& f) {
      if (!f.positioned) { r.settle_array_after_failure(); r.fix(f); }
      throw;
    }
    return;
  }
  r.fail_invalid_type(d.expecting());
}

void write_fields(Writer& w, const void* v, const RecordTable& d) {
  w.begin_object();
  for (const auto& f : d.fields()) {
    if (f.omit_when_empty && f.ops->is_empty(v)) continue;
    w.key(f.keys[0]);
    f.ops->write(w, v);
  }
  w.end_object();
}

nlohmann::json fields_to_value(const void* v, const RecordTable& d) {
  nlohmann::json o = nlohmann::json::object();
  for (const auto& f : d.fields()) {
    if (f.omit_when_empty && f.ops->is_empty(v)) continue;
    o[f.keys[0]] = f.ops->to_value(v);
  }
  return o;
}

// ---------------------------------------------------------------------------
// Entry points

Result<nlohmann::json> parse_value(std::string_view text) {
  return from_json<nlohmann::json>(text);
}

std::string value_to_pretty(const nlohmann::json& v) {
  std::string out;
  Writer w(out, true);
  w.value(v);
  return out;
}

std::string value_to_compact(const nlohmann::json& v) {
  std::string out;
  Writer w(out, false);
  w.value(v);
  return out;
}

}  // namespace velmora::json
