// The JSON core: reader messages and positions, writer layout and escaping,
// record descriptions (object and array forms), duplicates, depth, date-times.
#include "records/json.h"
#include "records/kinds.h"

#include <date/date.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace velmora {

// The fields cover the three ways an entry can be described: required, optional and defaulted.
// Their order in the description below sets both the written layout and the positions in the array
// form, so moving one changes expected texts throughout these tests.
struct Sample {
  std::string id;
  std::optional<std::string> name;
  bool flag = false;
  std::vector<std::string> tags;
  std::optional<std::uint64_t> count;
};

// The unnamed pointer is never read; it only picks the overload for this record type. The
// description is a function-local static, built on the first call and then shared by reference.
const json::RecordDesc<Sample>& json_record(const Sample*) {
  // Modifiers act on the entry added just before them: `Name` becomes a second spelling of `name`,
  // and `count` alone is left out when empty, while an empty `name` is written as null.
  static const auto desc = json::RecordDesc<Sample>("struct Sample")
                               .required("id", &Sample::id)
                               .optional("name", &Sample::name)
                               .alias("Name")
                               .defaulted("flag", &Sample::flag, false)
                               .defaulted("tags", &Sample::tags)
                               .defaulted("count", &Sample::count)
                               .omit_when_empty();
  return desc;
}

// A codec with no reading half: a record holding it is written, never read.
struct WriteOnlyText {
  // Both writing forms need their own function: `write` serves the text form, and `to_value` the
  // in-memory value. Leaving out a read function is what the written-only test below depends on.
  static void write(json::Writer& w, const std::string& v) { w.string(v); }
  static nlohmann::json to_value(const std::string& v) { return v; }
};

struct WrittenOnlySample {
  std::string text;
};

const json::RecordDesc<WrittenOnlySample>& json_record(const WrittenOnlySample*) {
  // Naming the codec explicitly replaces the one that would be chosen for a std::string, which
  // does have a reading half, as `Sample::id` shows.
  static const auto desc = json::RecordDesc<WrittenOnlySample>("struct WrittenOnlySample")
                               .required<WriteOnlyText>("text", &WrittenOnlySample::text);
  return desc;
}

namespace {

// Success becomes a fixed marker, so one table can mix accepted and refused inputs and compare
// them all as strings.
std::string read_error_text(const Result<Sample>& r) { return r.ok() ? "<ok>" : r.error().display(); }

// `message` is the whole displayed error including its position, or `<ok>` in the tables that also
// list accepted inputs.
struct SyntaxCase {
  const char* input;
  const char* message;
};

TEST(JsonReader, SyntaxMessagesAndPositions) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\n", "EOF while parsing an object at line 2 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,}", "expected value at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n x", "trailing characters at line 3 column 2"},
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_value(c.input);
    // Stops the test if a text is accepted, because the next line reads the error of a failed
    // result.
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().display(), c.message) << "input: " << c.input;
  }
}

// Strings are scanned several bytes at a time: whatever ends a plain run
// (an escape, a control character, a byte of 0x80 or more, the closing
// quote) is found at every place in a run, as a value and in a record.
TEST(JsonReader, StringsReadTheSameWhereverTheirSpecialBytesFall) {
  struct Special {
    std::string written;
    std::string read;  // empty: refused
    std::string message;
    bool at_closing_quote;  // the message's column is the closing quote's
  };
  // The first four entries are accepted and the last three refused. The two-byte character has to
  // pass through unchanged, whereas a lone 0xff is noticed only once the string has ended, which
  // is why its position flag differs from that of the control characters.
  const Special specials[] = {
      {"\\n", "\n", "", false},
      {"\\\"", "\"", "", false},
      {"\\\\", "\\", "", false},
      {"\xc3\xa9", "\xc3\xa9", "", false},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string", false},
      {"\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string", false},
      {"\xff", "", "invalid unicode code point", true},
  };
  for (const Special& special : specials) {
    // The special piece counts as one slot whatever its written size, so each text holds `length -
    // 1` plain letters. Going up to 19 slots takes the runs past 8 and 16 bytes, and the inner
    // loop puts the piece at each slot: 190 placements for each special.
    for (std::size_t length = 1; length <= 19; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        const std::string written = std::string(at, 'a') + special.written + std::string(length - at - 1, 'b');
        const std::string read = std::string(at, 'a') + special.read + std::string(length - at - 1, 'b');
        SCOPED_TRACE(::testing::Message() << "written " << ::testing::PrintToString(written));
        const std::string value_text = "\"" + written + "\"";
        const std::string record_text = "{\"id\": " + value_text + "}";
        auto value = json::parse_value(value_text);
        auto record = json::from_json<Sample>(record_text);
        if (special.read.empty()) {
          // This is a zero-based index into the quoted text, where index 0 is the opening quote.
          // With length 1 and `at` 0, a control character sits at index 1 and is reported at
          // column 2; 0xff gives index 2, the closing quote, and so column 3.
          const std::size_t offset = special.at_closing_quote ? written.size() + 1 : at + 1;
          ASSERT_FALSE(value.ok());
          EXPECT_EQ(value.error().display(), fmt::format("{} at line 1 column {}", special.message, offset + 1));
          ASSERT_FALSE(record.ok());
          // In the record the value starts after the seven bytes of `{"id": `, so the column is
          // seven higher than for the bare value: offset + 8 instead of offset + 1.
          EXPECT_NE(record.error().display().find(fmt::format("{} at line 1 column {}", special.message, offset + 8)),
                    std::string::npos)
              << record.error().display();
          continue;
        }
        ASSERT_TRUE(value.ok()) << value.error().display();
        EXPECT_EQ(value->get<std::string>(), read);
        ASSERT_TRUE(record.ok()) << record.error().display();
        EXPECT_EQ(record->id, read);
      }
    }
  }
}

TEST(JsonReader, DynamicValuesKeepKindsAndOrderKeysByBytes) {
  auto r = json::parse_value(R"({"b": [1, -2, 1.5, true, null], "a": "\u00e9\ud83d\ude00", "B": {}})");
  ASSERT_TRUE(r.ok()) << r.error().display();
  // The kind is taken from how the number is written: no sign gives unsigned, a minus gives
  // signed, and a fraction gives floating. nlohmann's `is_number_integer` also holds for unsigned
  // values, so the second check rules out floating rather than unsigned.
  EXPECT_TRUE((*r)["b"][0].is_number_unsigned());
  EXPECT_TRUE((*r)["b"][1].is_number_integer());
  EXPECT_TRUE((*r)["b"][2].is_number_float());
  // The surrogate pair d83d, de00 joins into one code point: 0x10000 + 0x3d * 0x400 + 0x200 =
  // 0x1F600, which takes four bytes in UTF-8.
  EXPECT_EQ((*r)["a"].get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
  // `B` is 0x42 and sorts before `a`, 0x61, although it came last in the input. The decoded
  // characters are written as raw UTF-8, not turned back into escapes.
  EXPECT_EQ(json::value_to_compact(*r), "{\"B\":{},\"a\":\"\xc3\xa9\xf0\x9f\x98\x80\",\"b\":[1,-2,1.5,true,null]}");
}

// On texts without duplicate keys or deep nesting, the reader accepts exactly
// what a conforming parser accepts, with the same values.
TEST(JsonReader, AgreesWithAConformingParserOnMutatedTexts) {
  // The base holds values that parsers easily treat differently: a negative zero, an exponent, and
  // 2^64, which is one more than a 64-bit unsigned integer can hold.
  const std::string base =
      R"({"a": [1, -0, 2.5e-3, 18446744073709551616, true, null, "x\u00e9\ud83d\ude00\t"], "b": {"c": {}}, "d": []})";
  // A fixed seed gives the same sequence of texts on each run, so a failure can be repeated.
  std::mt19937 rng(777);
  // Mostly characters with a meaning in JSON, plus a control character and bytes that are
  // malformed UTF-8 on their own. `sizeof` counts the terminating NUL, so one is subtracted below
  // to keep it from being drawn.
  const char alphabet[] = "{}[]\",:\\ntfu0123456789-+.eE \x01\xc3\xa9\xff";
  for (int round = 0; round < 4000; ++round) {
    std::string text = base;
    std::size_t pos = rng() % text.size();
    char c = alphabet[rng() % (sizeof alphabet - 1)];
    // Each round makes exactly one edit, overwriting a byte or inserting one before it. Small
    // damage keeps many texts close to valid, where the two parsers could disagree.
    if (rng() % 2) text[pos] = c; else text.insert(text.begin() + static_cast<long>(pos), c);
    bool reference_ok = true;
    nlohmann::json reference;
    try {
      reference = nlohmann::json::parse(text);
    } catch (const std::exception&) {
      reference_ok = false;
    }
    auto ours = json::parse_value(text);
    // nlohmann accepts a repeated key, while this reader refuses it by design, so such a text says
    // nothing about agreement. `rfind` with position 0 tests for a prefix.
    if (!ours.ok() && ours.error().display().rfind("duplicate field", 0) == 0) continue;
    ASSERT_EQ(ours.ok(), reference_ok) << text << "\n" << (ours.ok() ? "" : ours.error().display());
    if (reference_ok) {
      // nlohmann compares numbers by value across integer and floating kinds, so this checks the
      // values and not which kind was stored.
      EXPECT_EQ(*ours, reference) << text;
    }
  }
}

TEST(JsonReader, DepthLimit) {
  // 128 levels are allowed; the 129th fails.
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::parse_value(ok).ok());
  std::string deep = std::string(129, '[') + std::string(129, ']');
  auto r = json::parse_value(deep);
  ASSERT_FALSE(r.ok());
  // The column is that of the 129th opening bracket: the limit is hit on the way in, before any
  // closing bracket is seen.
  EXPECT_EQ(r.error().display(), "recursion limit exceeded at line 1 column 129");
  // The limit holds inside values a record skips, too.
  std::string skipped = "{\"id\":\"a\",\"x\":" + std::string(128, '[');
  auto s = json::from_json<Sample>(skipped);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().display().find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonRecord, ObjectForm) {
  // An unlisted key with a nested value comes first and must be skipped whole for the rest to
  // read. `Name` fills `name` through its alias, and the missing `flag` takes its default. Keys
  // need not follow declaration order.
  auto r = json::from_json<Sample>(
      R"( {"zzz": {"deep": [1, {"x": null}]}, "Name": "n", "id": "a", "tags": ["t1", "t2"], "count": 7} )");
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->name, "n");
  EXPECT_FALSE(r->flag);
  EXPECT_EQ(r->tags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(r->count, 7u);
}

TEST(JsonRecord, ReaderMessages) {
  // Scalars are reported at their last byte, but a wrong sequence or map at the byte before its
  // bracket, which is not yet consumed: `{"id":["x"]}` gives column 6. An alias and its main name
  // count as the same field. A default covers a missing key only, so null for `flag` or `tags` is
  // refused. A negative integer for `count` is an invalid value, while `1e2` is an invalid type,
  // since an exponent makes a number floating even when it is whole.
  const SyntaxCase cases[] = {
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","id":"a"})", "duplicate field `id` at line 1 column 14"},
      {R"({"name":null,"name":"x","id":"a"})", "duplicate field `name` at line 1 column 19"},
      {R"({"Name":"x","name":"x","id":"a"})", "duplicate field `name` at line 1 column 18"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {"{\"other\": 1\n}", "missing field `id` at line 2 column 1"},
      {R"({"flag":null})", "invalid type: null, expected a boolean at line 1 column 12"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":["x"]})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"id":{}})", "invalid type: map, expected a string at line 1 column 6"},
      {R"({"id":"a","tags":null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"id":"a","tags":[1]})", "invalid type: integer `1`, expected a string at line 1 column 19"},
      {R"({"id":"a","count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {R"({"id":"a","count":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 21"},
      {R"({"id":"a","count":"7"})", "invalid type: string \"7\", expected u64 at line 1 column 21"},
      {R"({"id":"a","count":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 38"},
      {R"({"id":"a","count":1e2})", "invalid type: floating point `100.0`, expected u64 at line 1 column 21"},
      {R"({"id":true})", "invalid type: boolean `true`, expected a string at line 1 column 10"},
      {R"({"id":"a\"b\n"})", "<ok>"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"\"s\"", "invalid type: string \"s\", expected struct Sample at line 1 column 3"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      // A wrong type fails as soon as it is read, before missing keys.
      {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error_text(json::from_json<Sample>(c.input)), c.message) << "input: " << c.input;
  }
}

// Mutated texts never crash the reader; whatever it accepts writes back to a
// text that reads as the same record.
TEST(JsonRecord, MutatedInputsFailCleanlyOrRoundTrip) {
  // The two raw literals join into one text. It uses the alias, escapes, a surrogate pair and a
  // skipped nested value, so edits can land in each of those reading paths.
  const std::string base =
      R"({"id": "a\u00e9\n", "Name": "x", "flag": true, "tags": ["t", "\ud83d\ude00"], "count": 12,)"
      R"( "skip": {"k": [1, -2.5e3, null, false, {"z": "w"}]}})";
  std::mt19937 rng(12345);
  const char alphabet[] = "{}[]\",:\\ntfu0123456789-.eE \x01\xc3\xff";
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = base;
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position is drawn again for each edit because the previous one may have changed the
      // length. At most nine bytes are erased in total, so the text cannot become empty and the
      // modulo stays valid.
      std::size_t pos = rng() % text.size();
      char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
        case 0: text[pos] = c; break;
        case 1: text.insert(text.begin() + static_cast<long>(pos), c); break;
        default: text.erase(pos, 1 + rng() % 3); break;
      }
    }
    auto r = json::from_json<Sample>(text);
    if (!r.ok()) {
      // Whatever the damage, a refusal has to say where it happened.
      EXPECT_NE(r.error().display().find(" at line "), std::string::npos) << text;
      continue;
    }
    ++accepted;
    // The second read takes the writer's output, not the mutated text, so it checks that writer
    // and reader agree on the accepted record.
    auto again = json::from_json<Sample>(*json::to_pretty_json(*r));
    ASSERT_TRUE(again.ok()) << text;
    // `Sample` has no equality operator, so its members are compared one at a time; a new field
    // needs its own line here.
    EXPECT_EQ(again->id, r->id);
    EXPECT_EQ(again->name, r->name);
    EXPECT_EQ(again->tags, r->tags);
    EXPECT_EQ(again->count, r->count);
    EXPECT_EQ(again->flag, r->flag);
  }
  // Without this the test would still pass if the reader refused each mutated text, and the round
  // trip would go unchecked.
  EXPECT_GT(accepted, 0);
}

TEST(JsonRecord, UnlistedKeyTwiceReads) {
  // Repeats are tracked for listed fields only, so an unknown key may come twice, even with values
  // of different kinds. `parse_value` is stricter and refuses a repeated key in an object.
  auto r = json::from_json<Sample>(R"({"x": 1, "x": [2], "id": "a"})");
  EXPECT_TRUE(r.ok());
}

TEST(JsonRecord, ArrayForm) {
  // Elements are matched by position in the order of the description. `id` and `name` must both be
  // present, with null standing for no name, while the three defaulted entries may be left off the
  // end.
  auto r = json::from_json<Sample>(R"(["a", null])");
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->id, "a");
  EXPECT_FALSE(r->name);
  EXPECT_TRUE(r->tags.empty());

  // `["a"]` stops short of `name` and fails although that field is optional, and the message names
  // the full count of 5. A sixth element is reported as trailing characters at its own position,
  // column 21.
  const SyntaxCase cases[] = {
      {R"([])", "invalid length 0, expected struct Sample with 5 elements at line 1 column 2"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 5 elements at line 1 column 5"},
      {R"(["a",null,true,[],1,2])", "trailing characters at line 1 column 21"},
      {R"(["a",null,true,[],1,])", "trailing comma at line 1 column 21"},
      {R"(["a",null,true,[],1])", "<ok>"},
      {R"([5])", "invalid type: integer `5`, expected a string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error_text(json::from_json<Sample>(c.input)), c.message) << "input: " << c.input;
  }
}

TEST(JsonRecord, WrittenOnlyRecordIsWrittenButNotRead) {
  const WrittenOnlySample sample{"a"};
  auto text = json::to_compact_json(sample);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"text":"a"})");
  auto value = json::to_json_value(sample);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, nlohmann::json({{"text", "a"}}));
  // Reading such a record still compiles; the refusal comes at run time as an ordinary error
  // result, even for text the writer has just produced.
  auto read = json::from_json<WrittenOnlySample>(*text);
  ASSERT_FALSE(read.ok());
  // Only the start of the message is compared, so the column is left open.
  EXPECT_EQ(read.error().display().rfind("this record is written only at line 1", 0), 0u) << read.error().display();
}

TEST(JsonWriter, PrettyAndCompactLayoutInDeclarationOrder) {
  Sample s;
  s.id = "a";
  s.tags = {"x", "y"};
  // The two kinds of absence differ here: `name` is written as null, while the empty `count`
  // vanishes along with its comma, leaving `tags` as the last member.
  EXPECT_EQ(*json::to_pretty_json(s),
            "{\n  \"id\": \"a\",\n  \"name\": null,\n  \"flag\": false,\n  \"tags\": [\n    \"x\",\n    \"y\"\n  ]\n}");
  EXPECT_EQ(*json::to_compact_json(s), R"({"id":"a","name":null,"flag":false,"tags":["x","y"]})");
  s.tags.clear();
  s.count = 3;
  // An empty list stays on one line as `[]`, and `count` appears after it now that it holds a
  // value.
  EXPECT_EQ(*json::to_pretty_json(s),
            "{\n  \"id\": \"a\",\n  \"name\": null,\n  \"flag\": false,\n  \"tags\": [],\n  \"count\": 3\n}");
  // The value form orders keys by bytes.
  auto v = json::to_json_value(s);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::value_to_compact(*v), R"({"count":3,"flag":false,"id":"a","name":null,"tags":[]})");
}

TEST(JsonWriter, EmptyContainersAndNesting) {
  // nlohmann turns a braced list of pairs that start with strings into an object and other lists
  // into arrays, so `c` is an object and `d` an array of two numbers.
  nlohmann::json v = {{"a", nlohmann::json::object()}, {"b", nlohmann::json::array()}, {"c", {{"d", {1, 2}}}}};
  EXPECT_EQ(json::value_to_pretty(v),
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": {\n    \"d\": [\n      1,\n      2\n    ]\n  }\n}");
  EXPECT_EQ(json::value_to_pretty(nlohmann::json::object()), "{}");
}

TEST(JsonWriter, Escaping) {
  std::string out;
  json::write_escaped(out, "a\x01/\xc3\xa9");
  EXPECT_EQ(out, "\"a\\u0001/\xc3\xa9\"");
  out.clear();
  json::write_escaped(out, std::string("\"\\\b\t\n\f\r\x1f\x7f", 9));
  EXPECT_EQ(out, "\"\\\"\\\\\\b\\t\\n\\f\\r\\u001f\x7f\"");
  // A text read back gives the same bytes.
  auto r = json::parse_value(out);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->get<std::string>(), std::string("\"\\\b\t\n\f\r\x1f\x7f", 9));
}

// Long runs are scanned a word at a time: every byte, at every place in a
// word, is escaped just as it is alone.
TEST(JsonWriter, EscapingInsideLongRuns) {
  // States the expected escape separately from the writer. Bytes of 0x80 and up are expected
  // unchanged even where they do not form valid UTF-8, so `write_escaped` copies them without
  // checking.
  const auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\f': return "\\f";
      case '\r': return "\\r";
      default: break;
    }
    if (c < 0x20) return fmt::format("\\u{:04x}", c);
    return std::string(1, static_cast<char>(c));
  };
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end. In all 256 * 16 = 4096 texts are written.
  for (int c = 0; c < 256; ++c)
    for (std::size_t at = 0; at < 16; ++at) {
      // With 24 bytes and positions 0 to 15, the tested byte visits each place in the first two
      // 8-byte words and has at least eight plain bytes after it.
      std::string text(24, 'x');
      text[at] = static_cast<char>(c);
      std::string out;
      json::write_escaped(out, text);
      EXPECT_EQ(out, "\"" + std::string(at, 'x') + escaped(static_cast<unsigned char>(c)) +
                         std::string(23 - at, 'x') + "\"")
          << "byte " << c << " at " << at;
    }
}

TEST(JsonWriter, Numbers) {
  // A whole number keeps `.0` so that it reads back as floating, and negative zero keeps its sign.
  // Very large and very small values switch to an exponent without a plus sign or padding zeros.
  EXPECT_EQ(json::format_double(1.5), "1.5");
  EXPECT_EQ(json::format_double(100.0), "100.0");
  EXPECT_EQ(json::format_double(1e20), "1e20");
  EXPECT_EQ(json::format_double(1e-7), "1e-7");
  EXPECT_EQ(json::format_double(0.001), "0.001");
  EXPECT_EQ(json::format_double(-0.0), "-0.0");
  EXPECT_EQ(json::format_double(123456.789), "123456.789");
  EXPECT_EQ(json::value_to_compact(nlohmann::json{1, -1, 2.5, 18446744073709551615ull}),
            "[1,-1,2.5,18446744073709551615]");
}

TEST(JsonWriter, PathNotUtf8FailsTheWrite) {
  // The byte 0xff does not occur in valid UTF-8, so the path has no JSON string form. Both the
  // value form and the text form must return an error instead of writing altered bytes.
  auto bad = json::to_json_value(std::filesystem::path("a\xff"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "path contains invalid UTF-8 characters");
  std::string out;
  EXPECT_FALSE(json::write_json(std::filesystem::path("a\xff"), out).ok());
  EXPECT_EQ(*json::to_compact_json(std::filesystem::path("dir/index.md")), "\"dir/index.md\"");
}

TEST(JsonEnum, ProviderKind) {
  // A variant is read either from its name or from an object with that name as its one key and
  // null as the value. Names match exactly, so `Cloud` and `data-center` are refused, at the
  // closing quote. A second key is reported at column 13, the end of the first null.
  const SyntaxCase cases[] = {
      {R"("cloud")", "<ok>"},
      {R"({"data_center": null})", "<ok>"},
      {R"("Cloud")", "unknown variant `Cloud`, expected `cloud` or `data_center` at line 1 column 7"},
      {R"("data-center")", "unknown variant `data-center`, expected `cloud` or `data_center` at line 1 column 13"},
      {"null", "expected value at line 1 column 1"},
      {"5", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {R"({"cloud":1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {R"({"cloud":null,"x":null})", "expected value at line 1 column 13"},
      {R"({"nope":null})", "unknown variant `nope`, expected `cloud` or `data_center` at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto r = json::from_json<ProviderKind>(c.input);
    EXPECT_EQ(r.ok() ? "<ok>" : r.error().display(), c.message) << "input: " << c.input;
  }
  EXPECT_EQ(*json::from_json<ProviderKind>(R"({"cloud": null})"), ProviderKind::Cloud);
  EXPECT_EQ(*json::to_compact_json(ProviderKind::DataCenter), "\"data_center\"");
  EXPECT_EQ(provider_kind_text(ProviderKind::DataCenter), "data_center");
  EXPECT_EQ(*json::to_compact_json(ContentKind::BlogPost), "\"blog_post\"");
}

TEST(JsonMap, DuplicateKeyIsRefused) {
  // In a map each key is data, so a repeat is refused instead of the later value replacing the
  // earlier. The column is the closing quote of the second `a`.
  auto r = json::from_json<std::map<std::string, std::string>>(R"({"a": "1", "a": "2"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "duplicate field `a` at line 1 column 14");
  auto ok = json::from_json<std::map<std::string, std::string>>(R"({"b": "1", "a": "2"})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*json::to_compact_json(*ok), R"({"a":"2","b":"1"})");
  auto null = json::from_json<std::map<std::string, std::string>>("null");
  EXPECT_EQ(null.error().display(), "invalid type: null, expected a map at line 1 column 4");
}

TEST(DateTime, WrittenWithTheShortestExactFraction) {
  using namespace std::chrono;
  UtcDateTime base = date::sys_days{date::year{2024} / 5 / 1} + hours{10} + minutes{20} + seconds{30};
  // The fraction has no digits, or three, six or nine: the smallest of these that loses nothing.
  // So 120 ms is `.120`, with its zero kept, and 250500 microseconds need six digits.
  EXPECT_EQ(format_utc_datetime(base), "2024-05-01T10:20:30Z");
  EXPECT_EQ(format_utc_datetime(base + milliseconds{120}), "2024-05-01T10:20:30.120Z");
  EXPECT_EQ(format_utc_datetime(base + microseconds{1}), "2024-05-01T10:20:30.000001Z");
  EXPECT_EQ(format_utc_datetime(base + nanoseconds{5}), "2024-05-01T10:20:30.000000005Z");
  EXPECT_EQ(format_utc_datetime(base + microseconds{250500}), "2024-05-01T10:20:30.250500Z");
}

TEST(DateTime, ParsesRfc3339WithAnyOffset) {
  using namespace std::chrono;
  UtcDateTime noon = date::sys_days{date::year{2024} / 5 / 1} + hours{12};
  EXPECT_EQ(*parse_rfc3339("2024-05-01T12:00:00Z"), noon);
  // The offset is subtracted to reach UTC: 14:00 at +02:00 is 12:00, and 11:30 at -00:30 is 11:30
  // plus 30 minutes, also 12:00.
  EXPECT_EQ(*parse_rfc3339("2024-05-01T14:00:00+02:00"), noon);
  EXPECT_EQ(*parse_rfc3339("2024-05-01T11:30:00-00:30"), noon);
  // The separators may be lower case, and a short fraction is scaled by its place: `.5` is 500 ms,
  // not 5.
  EXPECT_EQ(*parse_rfc3339("2024-05-01t12:00:00.5z"), noon + milliseconds{500});
  EXPECT_EQ(*parse_rfc3339("2024-05-01T12:00:00.123456789Z"), noon + nanoseconds{123456789});
  // A well-formed number that names no real date or hour is out of range, and the day is checked
  // against its month, so 30 February fails. An offset without its colon, or a dot with no digit
  // after it, counts as invalid characters.
  const std::pair<const char*, const char*> bad[] = {
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T12:00:00", "premature end of input"},
      {"2024-05-01T12:00:00Zjunk", "trailing input"},
      {"2024-05-01T12:00:00+0200", "input contains invalid characters"},
      {"2024-13-01T12:00:00Z", "input is out of range"},
      {"2024-02-30T12:00:00Z", "input is out of range"},
      {"2024-05-01T25:00:00Z", "input is out of range"},
      {"yesterday", "input contains invalid characters"},
      {"2024-05-01T12:00:00.Z", "input contains invalid characters"},
  };
  for (const auto& [text, message] : bad) {
    auto r = parse_rfc3339(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().display(), message) << text;
  }
}

}  // namespace
}  // namespace velmora
