// The JSON core: one streaming reader and one writer shared by every record.
//
// Records are described once, by a field table, and that description drives
// reading (the object form and the array form), pretty and compact writing in
// declaration order, and conversion to the dynamic value (`nlohmann::json`,
// objects ordered by key bytes).
//
//   struct Widget {
//     std::string id;
//     std::optional<std::string> title;
//     bool hidden = false;
//     std::optional<std::string> note;
//   };
//
//   // In the record's header, beside the struct (found by argument lookup):
//   const json::RecordDesc<Widget>& json_record(const Widget*);
//
//   // In its .cpp:
//   const json::RecordDesc<Widget>& json_record(const Widget*) {
//     static const auto desc = json::RecordDesc<Widget>("struct Widget")
//         .required("id", &Widget::id)              // missing key fails
//         .optional("title", &Widget::title)        // null or missing: absent
//         .alias("Title")                           // also accepted when read
//         .defaulted("hidden", &Widget::hidden, false)  // missing: default
//         .optional("note", &Widget::note)
//         .omit_when_empty();                       // left out when absent
//     return desc;
//   }
//
//   Result<Widget> w = json::from_json<Widget>(text);  // text or body bytes
//   Result<std::string> s = json::to_pretty_json(*w);  // no trailing newline
//   Result<nlohmann::json> v = json::to_json_value(*w);
//
// Enumerations with wire names declare `json_enum(const E*)` returning a span
// of `json::EnumName<E>`; other kinds (tagged unions, ...) specialise
// `json::Codec<T>` with `read`, `write` and `to_value` (see the codecs below).
// A field may name its codec explicitly, e.g. the size integer:
//   .optional<json::OptionalCodec<json::UsizeCodec>>("limit", &R::limit)
//
// Member kinds: std::string, std::uint64_t ("u64"; `UsizeCodec` for "usize"),
// bool, std::optional<X>, std::vector<X>, std::map<std::string, X> (a key
// given twice is refused), nested records, nlohmann::json (kept as read),
// UtcDateTime (RFC 3339), std::filesystem::path (written only; not valid
// UTF-8 fails the write), and wire-name enumerations.
//
// Entry points: from_json<T>(text), write_json(v, out, pretty),
// to_pretty_json(v), to_compact_json(v), to_json_value(v), parse_value(text),
// value_to_pretty(v), value_to_compact(v).
//
// Inside codecs, the reader and writer report failures by throwing
// `ReadFailure` / `WriteFailure`; the entry points at the bottom of this file
// catch them and return `Result`s, so nothing is thrown past this module.
#pragma once

#include "records/datetime.h"
#include "records/error.h"

#include <nlohmann/json.hpp>

#include <cassert>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::json {

// ---------------------------------------------------------------------------
// Failures (internal to codecs).

struct ReadFailure {
  std::string message;
  bool positioned = false;  // false: the enclosing record step fixes it
  std::size_t line = 0;
  std::size_t column = 0;
};

struct WriteFailure {
  std::string message;
};

// Throws a failure without position; the enclosing record, list or map read
// places it where serde-style readers do (after closing its brackets).
[[noreturn]] void fail_custom(std::string message);

// "invalid length {}, expected {}"
[[noreturn]] void fail_invalid_length(std::size_t length, std::string_view expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of_list(std::span<const std::string_view> names);

// Rust-style debug form of a string for "string \"...\"" found texts.
std::string debug_quoted(std::string_view s);

// The "found" part of a type error for a value already read into the
// dynamic type ("null", "integer `5`", "string \"x\"", "map", ...).
std::string found_of_value(const nlohmann::json& v);

// "invalid type: {found}, expected {expected}" without position, for values
// checked after they were read (buffered members of tagged unions).
[[noreturn]] void fail_invalid_type_of(const nlohmann::json& found, std::string_view expected);

// The shortest round-trip text of a double as the writer prints it ("1.5",
// "1e20", "100.0", "1e-7").
std::string format_double(double v);

// ---------------------------------------------------------------------------
// Reader: a position-tracking pull reader over UTF-8 bytes.

class Reader {
 public:
  explicit Reader(std::string_view text);

  // Skips white space and returns the next byte (0..255), or -1 at the end.
  int peek_ws();
  // Like peek_ws, but fails with "EOF while parsing a value" at the end.
  int peek_value();
  void eat() { ++p_; }

  // Failures at the current position (bytes consumed) or at the peek position
  // (including the next byte).
  [[noreturn]] void fail_here(std::string message) const;
  [[noreturn]] void fail_peek(std::string message) const;
  void fix(ReadFailure& f) const;
  std::pair<std::size_t, std::size_t> position() const;

  // Fails "invalid type: {found}, expected {expected}", consuming a scalar to
  // name it ("expected value" when no value starts here).
  [[noreturn]] void fail_invalid_type(std::string_view expected);

  // Scalars. `read_string` takes a JSON string only.
  void read_string(std::string& out, std::string_view expected = "a string");
  bool read_bool(std::string_view expected = "a boolean");
  std::uint64_t read_u64(std::string_view expected = "u64");
  // Consumes a null if one stands next (after white space); else leaves it.
  bool take_null();
  // Any JSON value into the dynamic type (duplicate keys fail).
  void read_value(nlohmann::json& out);
  // Skips any JSON value, checking its syntax.
  void skip_value();

  // Objects: after the caller saw '{' via peek, `enter()` then `eat()`.
  void enter();  // nesting depth check ("recursion limit exceeded")
  void leave() { ++remaining_depth_; }
  // Next key of an object (false at the closing brace, not consumed); the
  // view is valid until the next read.
  bool next_key(bool& first, std::string_view& key);
  void read_colon();
  void end_object();  // consumes the closing brace
  // Arrays: next element starts (false at the closing bracket, not consumed).
  bool next_element(bool& first);
  void end_array();
  // After a failure without position inside an object or array: what the
  // object's or array's end step consumes before the position is taken.
  void settle_object_after_failure();
  void settle_array_after_failure();

  // Whole text read: only white space may follow.
  void end_document();

  // The name of a scalar for the "found" part, consuming it.
  std::string describe_found();

  // The text of a string whose opening quote was just consumed; the view is
  // valid until the next read.
  std::string_view string_body();

 private:
  void parse_string_into(std::string& out);
  struct Number {
    enum Kind { U64, I64, F64 } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  Number parse_number();  // at '-' or a digit
  void parse_ident(std::string_view rest);
  void read_value_depth(nlohmann::json& out);
  std::string found_of_number(const Number& n) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  int remaining_depth_ = 128;
  std::string scratch_;
};

// ---------------------------------------------------------------------------
// Writer: pretty (two spaces, ": ") or compact; appends to a string.

class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}
  // The text is handed to `drain` in pieces of about kDrainSize, `out`
  // emptied after each: a record with a large string is never held whole.
  Writer(std::string& out, bool pretty, const std::function<void(std::string_view)>& drain)
      : out_(out), pretty_(pretty), drain_(&drain) {}
  static constexpr std::size_t kDrainSize = std::size_t{64} << 10;

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void element();  // before each array element
  void end_array();
  void string(std::string_view s);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void boolean(bool v);
  void null();
  void number(double v);
  void value(const nlohmann::json& v);
  [[noreturn]] void fail(std::string message) { throw WriteFailure{std::move(message)}; }

 private:
  void separator();
  void drain_if_full() {
    if (drain_ != nullptr && out_.size() >= kDrainSize) {
      (*drain_)(out_);
      out_.clear();
    }
  }
  std::string& out_;
  bool pretty_;
  const std::function<void(std::string_view)>* drain_ = nullptr;
  std::vector<bool> has_items_;  // per open container
};

void write_escaped(std::string& out, std::string_view s);

// ---------------------------------------------------------------------------
// Codecs. A codec has:
//   static void read(Reader&, T&);
//   static void write(Writer&, const T&);
//   static nlohmann::json to_value(const T&);
//   static bool is_empty(const T&);       // for omit_when_empty (optional)

template <class T, class Enable = void>
struct Codec;

template <>
struct Codec<std::string> {
  static void read(Reader& r, std::string& out) { r.read_string(out); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static nlohmann::json to_value(const std::string& v) { return v; }
  static bool is_empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static void read(Reader& r, bool& out) { out = r.read_bool(); }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static nlohmann::json to_value(bool v) { return v; }
};

// Unsigned 64-bit integer ("u64" in messages).
template <>
struct Codec<std::uint64_t> {
  static void read(Reader& r, std::uint64_t& out) { out = r.read_u64("u64"); }
  static void write(Writer& w, std::uint64_t v) { w.u64(v); }
  static nlohmann::json to_value(std::uint64_t v) { return v; }
};

// The unsigned size integer: same values, "usize" in messages. Select it per
// field: `.optional<json::OptionalCodec<json::UsizeCodec>>("limit", ...)`.
struct UsizeCodec {
  static void read(Reader& r, std::uint64_t& out) { out = r.read_u64("usize"); }
  static void write(Writer& w, std::uint64_t v) { w.u64(v); }
  static nlohmann::json to_value(std::uint64_t v) { return v; }
};

// Any JSON value, kept as read (null included).
template <>
struct Codec<nlohmann::json> {
  static void read(Reader& r, nlohmann::json& out) { r.read_value(out); }
  static void write(Writer& w, const nlohmann::json& v) { w.value(v); }
  static nlohmann::json to_value(const nlohmann::json& v) { return v; }
};

// Date-time: written in the UTC form; read from an RFC 3339 string.
template <>
struct Codec<UtcDateTime> {
  static void read(Reader& r, UtcDateTime& out);
  static void write(Writer& w, UtcDateTime v) { w.string(format_utc_datetime(v)); }
  static nlohmann::json to_value(UtcDateTime v) { return format_utc_datetime(v); }
};

// A path: written as its text; not valid UTF-8 stops the write.
template <>
struct Codec<std::filesystem::path> {
  static void read(Reader& r, std::filesystem::path& out);
  static void write(Writer& w, const std::filesystem::path& v);
  static nlohmann::json to_value(const std::filesystem::path& v);
};

template <class C, class X>
concept Readable = requires(Reader& r, X& x) { C::read(r, x); };

template <class Inner>
struct OptionalCodec {
  template <class X>
    requires Readable<Inner, X>
  static void read(Reader& r, std::optional<X>& out) {
    if (r.peek_value() == 'n') {
      r.take_null();
      out.reset();
      return;
    }
    X v{};
    Inner::read(r, v);
    out = std::move(v);
  }
  template <class X>
  static void write(Writer& w, const std::optional<X>& v) {
    if (v) Inner::write(w, *v); else w.null();
  }
  template <class X>
  static nlohmann::json to_value(const std::optional<X>& v) {
    return v ? Inner::to_value(*v) : nlohmann::json(nullptr);
  }
  template <class X>
  static bool is_empty(const std::optional<X>& v) { return !v.has_value(); }
};

template <class X>
struct Codec<std::optional<X>> : OptionalCodec<Codec<X>> {};

template <class Inner>
struct VectorCodec {
  template <class X>
    requires Readable<Inner, X>
  static void read(Reader& r, std::vector<X>& out) {
    out.clear();
    int c = r.peek_value();
    if (c != '[') r.fail_invalid_type("a sequence");
    r.enter();
    r.eat();
    try {
      bool first = true;
      while (r.next_element(first)) {
        out.emplace_back();
        Inner::read(r, out.back());
      }
      r.end_array();
      r.leave();
    } catch (ReadFailure& f) {
      if (!f.positioned) { r.settle_array_after_failure(); r.fix(f); }
      throw;
    }
  }
  template <class X>
  static void write(Writer& w, const std::vector<X>& v) {
    w.begin_array();
    for (const auto& e : v) { w.element(); Inner::write(w, e); }
    w.end_array();
  }
  template <class X>
  static nlohmann::json to_value(const std::vector<X>& v) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& e : v) a.push_back(Inner::to_value(e));
    return a;
  }
  template <class X>
  static bool is_empty(const std::vector<X>& v) { return v.empty(); }
};

template <class X>
struct Codec<std::vector<X>> : VectorCodec<Codec<X>> {};

// Map from text to X, in key order. A key given twice is refused with
// "duplicate field `{}`": a second value must not silently win. A map whose
// format lets a later entry replace an earlier one (`kLaterWins`) reads
// every value and keeps the last.
template <class Inner, bool kLaterWins = false>
struct MapCodec {
  template <class X>
    requires Readable<Inner, X>
  static void read(Reader& r, std::map<std::string, X>& out) {
    out.clear();
    int c = r.peek_value();
    if (c != '{') r.fail_invalid_type("a map");
    r.enter();
    r.eat();
    try {
      bool first = true;
      std::string_view key;
      while (r.next_key(first, key)) {
        auto [it, inserted] = out.try_emplace(std::string(key));
        if (!inserted) {
          if constexpr (kLaterWins) {
            it->second = X{};
          } else {
            std::string msg = "duplicate field `" + it->first + "`";
            fail_custom(std::move(msg));
          }
        }
        r.read_colon();
        Inner::read(r, it->second);
      }
      r.end_object();
      r.leave();
    } catch (ReadFailure& f) {
      if (!f.positioned) { r.settle_object_after_failure(); r.fix(f); }
      throw;
    }
  }
  template <class X>
  static void write(Writer& w, const std::map<std::string, X>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) { w.key(k); Inner::write(w, e); }
    w.end_object();
  }
  template <class X>
  static nlohmann::json to_value(const std::map<std::string, X>& v) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, e] : v) o[k] = Inner::to_value(e);
    return o;
  }
  template <class X>
  static bool is_empty(const std::map<std::string, X>& v) { return v.empty(); }
};

template <class X>
struct Codec<std::map<std::string, X>> : MapCodec<Codec<X>> {};

// ---------------------------------------------------------------------------
// Enumerations of unit variants with wire names.

template <class E>
struct EnumName {
  E value;
  std::string_view wire;
};

template <class E>
concept WireEnum = std::is_enum_v<E> && requires(const E* p) {
  { json_enum(p) } -> std::convertible_to<std::span<const EnumName<E>>>;
};

template <WireEnum E>
std::string_view wire_name(E v) {
  for (const auto& n : json_enum(static_cast<const E*>(nullptr)))
    if (n.value == v) return n.wire;
  return {};
}

// Reads a unit variant: a string naming it, or a one-member object
// {"name": null}; anything else fails with "expected value".
std::size_t read_unit_variant(Reader& r, std::span<const std::string_view> names);

template <WireEnum E>
struct Codec<E> {
  static void read(Reader& r, E& out) {
    static const auto names = [] {
      std::vector<std::string_view> v;
      for (const auto& n : json_enum(static_cast<const E*>(nullptr))) v.push_back(n.wire);
      return v;
    }();
    auto list = json_enum(static_cast<const E*>(nullptr));
    out = list[read_unit_variant(r, names)].value;
  }
  static void write(Writer& w, E v) { w.string(wire_name(v)); }
  static nlohmann::json to_value(E v) { return std::string(wire_name(v)); }
};

// ---------------------------------------------------------------------------
// Records.

enum class Presence {
  Required,   // missing key fails ("missing field")
  Optional,   // missing key leaves the member empty; array form needs it
  Defaulted,  // missing key takes the default; array form may end here
};

// One field of a record, its type erased: the record is reached through its
// address, so the reading and writing loops below are compiled once for all
// records instead of once per record in every unit that reads one.
class FieldOps {
 public:
  virtual ~FieldOps() = default;
  virtual void read(Reader& r, void* obj) const = 0;
  virtual void reset(void* obj) const = 0;  // default or empty
  virtual void write(Writer& w, const void* obj) const = 0;
  virtual nlohmann::json to_value(const void* obj) const = 0;
  virtual bool is_empty(const void* obj) const = 0;
};

struct FieldDesc {
  std::vector<std::string> keys;  // keys[0] is written; all are read
  Presence presence = Presence::Required;
  bool omit_when_empty = false;
  std::shared_ptr<const FieldOps> ops;
};

// A record's fields in declaration order, whatever the record's type.
class RecordTable {
 public:
  // `expecting` is the record's text: "struct AppConfig",
  // "struct variant AuthConfig::Basic". The array form's text is derived
  // ("struct AppConfig with 2 elements").
  explicit RecordTable(std::string expecting) : expecting_(std::move(expecting)) {}

  const std::string& expecting() const { return expecting_; }
  std::string array_expecting() const;
  const std::vector<FieldDesc>& fields() const { return fields_; }
  int find(std::string_view key) const;

 protected:
  void add_field(std::string_view key, Presence presence, std::shared_ptr<const FieldOps> ops);
  void add_alias(std::string_view key) { fields_.back().keys.emplace_back(key); }
  void set_omit_when_empty() { fields_.back().omit_when_empty = true; }

 private:
  std::string expecting_;
  std::vector<FieldDesc> fields_;
};

// Reads a record by its table: an object (unknown keys skipped, listed keys
// once, required ones checked in declaration order after the closing brace)
// or the array form; anything else fails naming the record.
void read_fields(Reader& r, void* out, const RecordTable& d);
void write_fields(Writer& w, const void* v, const RecordTable& d);
nlohmann::json fields_to_value(const void* v, const RecordTable& d);

template <class T>
class RecordDesc : public RecordTable {
 public:
  explicit RecordDesc(std::string expecting) : RecordTable(std::move(expecting)) {}

  template <class C = void, class M>
  RecordDesc& required(std::string_view key, M T::*member) {
    return add<C>(key, member, Presence::Required, M{});
  }
  template <class C = void, class M>
  RecordDesc& optional(std::string_view key, M T::*member) {
    return add<C>(key, member, Presence::Optional, M{});
  }
  template <class C = void, class M>
  RecordDesc& defaulted(std::string_view key, M T::*member, std::type_identity_t<M> def = M{}) {
    return add<C>(key, member, Presence::Defaulted, std::move(def));
  }
  // Another key under which the last field is accepted when read.
  RecordDesc& alias(std::string_view key) {
    add_alias(key);
    return *this;
  }
  // The last field is left out when written while empty (empty text or
  // container, absent optional), in both the text and the value form.
  RecordDesc& omit_when_empty() {
    set_omit_when_empty();
    return *this;
  }

 private:
  template <class Use, class M>
  struct Member final : FieldOps {
    Member(M T::*m, M d) : member(m), def(std::move(d)) {}
    void read(Reader& r, void* obj) const override {
      if constexpr (Readable<Use, M>) {
        Use::read(r, static_cast<T*>(obj)->*member);
      } else {
        fail_custom("this record is written only");
      }
    }
    void reset(void* obj) const override { static_cast<T*>(obj)->*member = def; }
    void write(Writer& w, const void* obj) const override {
      Use::write(w, static_cast<const T*>(obj)->*member);
    }
    nlohmann::json to_value(const void* obj) const override {
      return nlohmann::json(Use::to_value(static_cast<const T*>(obj)->*member));
    }
    bool is_empty(const void* obj) const override {
      if constexpr (requires(const M& m) { Use::is_empty(m); }) {
        return Use::is_empty(static_cast<const T*>(obj)->*member);
      } else {
        return false;
      }
    }
    M T::*member;
    M def;
  };

  template <class C, class M>
  RecordDesc& add(std::string_view key, M T::*member, Presence presence, M def) {
    using Use = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    add_field(key, presence, std::make_shared<const Member<Use, M>>(member, std::move(def)));
    return *this;
  }
};

template <class T>
concept Record = requires(const T* p) {
  { json_record(p) } -> std::convertible_to<const RecordDesc<T>&>;
};

template <class T>
void read_record(Reader& r, T& out, const RecordDesc<T>& d) {
  read_fields(r, &out, d);
}

template <class T>
void write_record(Writer& w, const T& v, const RecordDesc<T>& d) {
  write_fields(w, &v, d);
}

template <class T>
nlohmann::json record_to_value(const T& v, const RecordDesc<T>& d) {
  return fields_to_value(&v, d);
}

template <Record T>
struct Codec<T> {
  static const RecordDesc<T>& desc() { return json_record(static_cast<const T*>(nullptr)); }
  static void read(Reader& r, T& out) { read_record(r, out, desc()); }
  static void write(Writer& w, const T& v) { write_record(w, v, desc()); }
  static nlohmann::json to_value(const T& v) { return record_to_value(v, desc()); }
};

// ---------------------------------------------------------------------------
// Entry points. The reader's messages end with " at line {} column {}".

Error read_error(const ReadFailure& f);

// Reads a whole text (or response body bytes) as T.
template <class T, class C = Codec<T>>
Result<T> from_json(std::string_view text) {
  Reader r(text);
  T out{};
  try {
    C::read(r, out);
    r.end_document();
  } catch (ReadFailure& f) {
    if (!f.positioned) r.fix(f);
    return read_error(f);
  } catch (const std::exception& e) {
    return Error(std::string("failed to read JSON: ") + e.what());
  }
  return out;
}

// Appends the pretty (or compact) text of `v` to `out`; on failure what was
// written stays written.
template <class T, class C = Codec<T>>
Status write_json(const T& v, std::string& out, bool pretty = true) {
  Writer w(out, pretty);
  try {
    C::write(w, v);
  } catch (WriteFailure& f) {
    return Error(std::move(f.message));
  }
  return {};
}

// The pretty text of `v`, handed to `piece` in order, never whole; on
// failure what was handed stays handed.
template <class T, class C = Codec<T>>
Status write_pretty_json_in_pieces(const T& v, const std::function<void(std::string_view)>& piece) {
  std::string out;
  Writer w(out, true, piece);
  try {
    C::write(w, v);
  } catch (WriteFailure& f) {
    return Error(std::move(f.message));
  }
  if (!out.empty()) piece(out);
  return {};
}

template <class T, class C = Codec<T>>
Result<std::string> to_pretty_json(const T& v) {
  std::string out;
  VM_CHECK((write_json<T, C>(v, out, true)));
  return out;
}

template <class T, class C = Codec<T>>
Result<std::string> to_compact_json(const T& v) {
  std::string out;
  VM_CHECK((write_json<T, C>(v, out, false)));
  return out;
}

// The record's JSON value form (objects ordered by key).
template <class T, class C = Codec<T>>
Result<nlohmann::json> to_json_value(const T& v) {
  try {
    return nlohmann::json(C::to_value(v));
  } catch (WriteFailure& f) {
    return Error(std::move(f.message));
  }
}

// Any JSON text into the dynamic value, strictly: positions in messages,
// duplicate keys refused, nesting limited to 128 levels.
Result<nlohmann::json> parse_value(std::string_view text);

// The dynamic value in the same pretty / compact layout.
std::string value_to_pretty(const nlohmann::json& v);
std::string value_to_compact(const nlohmann::json& v);

}  // namespace velmora::json
