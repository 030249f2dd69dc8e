/*
 * Checks that the output records become the expected JSON in both forms: text, which keeps
 * declaration order, and an in-memory value, whose keys are sorted. Each record is built in code,
 * rendered by `text_form` or `value_form`, and compared exactly with a stored fixture or a
 * literal, so a change in layout, key names or order shows up here. Most records are also read
 * back from their text and compared with the original, which catches a member lost in writing.
 */
#include "records/output_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velmora {
namespace {

using Json = nlohmann::json;
using namespace std::chrono;

// Binary mode keeps line endings as stored, since the comparison is byte for byte. A file that
// can't be opened yields an empty string, so a missing fixture appears as a mismatch and not as a
// read error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/support/fixtures/records/output/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Adds the parts to midnight UTC of the given day. `sub` carries the fraction of a second, which
// decides how many digits are written.
UtcDateTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss, nanoseconds sub = nanoseconds(0)) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss) + sub;
}

template <class T>
std::string text_form(const T& record) {
  auto r = json::to_pretty_json(record);
  // The non-fatal check is needed because the function returns a value, and googletest's fatal
  // assertions work only in functions returning void. On failure the empty string then fails the
  // caller's comparison too.
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : "";
}

template <class T>
std::string value_form(const T& record) {
  // Going through a `nlohmann::json` object is what sorts the keys; the printer then follows the
  // object's order.
  auto r = json::to_json_value(record);
  EXPECT_TRUE(r.ok());
  return r.ok() ? json::value_to_pretty(*r) : "";
}

template <class T>
std::vector<std::string> value_keys(const T& record) {
  std::vector<std::string> keys;
  auto r = json::to_json_value(record);
  EXPECT_TRUE(r.ok() && r->is_object());
  // `items()` walks the object in its stored order, so the list shows the order as well as the
  // names.
  for (const auto& [k, v] : r->items()) keys.push_back(k);
  return keys;
}

// The text form read back through the same description gives the record
// again: no member is lost or mangled on the way out.
template <class T>
void expect_round_trip(const T& record) {
  auto back = json::from_json<T>(text_form(record));
  // A fatal failure here leaves only this helper; the calling test goes on with its next line.
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(*back, record);
}

ContentRecord realistic_content() {
  ContentRecord c;
  c.id = "98310";
  c.kind = ContentKind::Page;
  c.title = "Release notes 2.4";
  c.status = "current";
  c.space_id = "98305";
  c.space_key = "DOCS";
  c.parent_id = "98309";
  c.version = 7;
  // The body mixes quotes, a backslash, a non-ASCII letter, a newline and a tab, so the fixtures
  // cover escaped and copied characters together.
  c.body_storage = "<p>Highlights: \"quoted\" \\ é</p>\n<p>tab\there</p>";
  c.labels = {"release", "docs"};
  // `zeta` is added before `alpha` on purpose: sorted output then can't be mistaken for insertion
  // order.
  c.properties["zeta"] = Json::parse(R"({"round": 2, "state": "done", "reviewers": ["ana", "mia"]})");
  c.properties["alpha"] = true;
  c.web_url = "https://example.atlassian.net/wiki/spaces/DOCS/pages/98310/Release+notes+2.4";
  // One time has a fraction and the other has none, so both written shapes reach the fixture.
  c.created_at = at(2024, 3, 11, 8, 15, 42, milliseconds(120));
  c.updated_at = at(2024, 5, 1, 10, 20, 30);
  return c;
}

TEST(OutputRecords, ContentTextAndValueGoldens) {
  ContentRecord c = realistic_content();
  EXPECT_EQ(text_form(c), fixture("content_record.json"));
  EXPECT_EQ(value_form(c), fixture("content_record_value.json"));
  expect_round_trip(c);
}

TEST(OutputRecords, ContentWithOnlyRequiredMembers) {
  // Members not set here keep their defaults, so the fixture fixes how absent values are written,
  // and the round trip shows that they read back as absent.
  ContentRecord c;
  c.id = "131074";
  c.kind = ContentKind::BlogPost;
  c.title = "We shipped";
  c.status = "current";
  EXPECT_EQ(text_form(c), fixture("content_record_minimal.json"));
  expect_round_trip(c);
}

TEST(OutputRecords, OtherRecordsTextGoldens) {
  // These records are filled by position, so reordering or inserting members in their structs
  // changes what each value here means.
  CommentRecord comment{"229377", "Ana Li", "<p>Looks good &mdash; ship it.</p>",
                        at(2024, 5, 1, 9, 0, 0, microseconds(1)), 2};
  SpaceRecord space{"98305", "DOCS", "Documentation", "global", "98306",
                    "https://example.atlassian.net/wiki/spaces/DOCS"};
  AttachmentRecord attachment{"att163841", "diagram.png", 2, "image/png", 48213,
                              "https://example.atlassian.net/wiki/download/attachments/98310/diagram.png?version=2",
                              "architecture overview"};
  PropertyRecord property{"655361", "review", Json::parse(R"({"state": "done", "reviewers": ["ana", {"b": 1, "a": null}]})"),
                          3};
  // The fixture holds four objects in this order, each followed by a newline; adding or moving one
  // means updating the file as well.
  std::string all = text_form(comment) + "\n" + text_form(space) + "\n" + text_form(attachment) + "\n" +
                    text_form(property) + "\n";
  EXPECT_EQ(all, fixture("other_records.json"));
  expect_round_trip(comment);
  expect_round_trip(space);
  expect_round_trip(attachment);
  expect_round_trip(property);

  SearchResult hit{"98310", "Release notes 2.4", std::nullopt, ContentKind::BlogPost, "DOCS",
                   "https://example.atlassian.net/wiki/spaces/DOCS/blog/98310"};
  EXPECT_EQ(value_form(hit), fixture("search_result_value.json"));
}

TEST(OutputRecords, ValueFormKeyOrders) {
  using Keys = std::vector<std::string>;
  // Default-built records still list these keys, so a member without a value is not dropped from
  // the value form.
  EXPECT_EQ(value_keys(ContentRecord{}),
            (Keys{"body_storage", "created_at", "id", "kind", "labels", "parent_id", "properties", "space_id",
                  "space_key", "status", "title", "updated_at", "version", "web_url"}));
  EXPECT_EQ(value_keys(CommentRecord{}), (Keys{"author", "body_storage", "created_at", "id", "version"}));
  EXPECT_EQ(value_keys(SpaceRecord{}), (Keys{"homepage_id", "id", "key", "name", "space_type", "web_url"}));
  EXPECT_EQ(value_keys(AttachmentRecord{}),
            (Keys{"comment", "download_url", "file_size", "id", "media_type", "title", "version"}));
  EXPECT_EQ(value_keys(PropertyRecord{}), (Keys{"id", "key", "value", "version"}));
  EXPECT_EQ(value_keys(SearchResult{}), (Keys{"excerpt", "id", "kind", "space_key", "title", "web_url"}));
  // The text form keeps declaration order instead.
  std::string space = text_form(SpaceRecord{});
  // The first ten bytes are the brace, a newline, two spaces and the `id` key with its colon and
  // space. In sorted order `homepage_id` would come first, so this tells the two orders apart.
  EXPECT_EQ(space.substr(0, 10), "{\n  \"id\": ");
  EXPECT_LT(space.find("\"name\""), space.find("\"space_type\""));
}

TEST(OutputRecords, NumbersAbsenceAndDates) {
  // An empty string and an absent one must stay distinct: `body_storage` is written as `""`, while
  // the unset members are null.
  CommentRecord bare{"1", std::nullopt, "", std::nullopt, std::nullopt};
  EXPECT_EQ(text_form(bare),
            "{\n  \"id\": \"1\",\n  \"author\": null,\n  \"body_storage\": \"\",\n  \"created_at\": null,\n"
            "  \"version\": null\n}");
  AttachmentRecord zeros{"a", "t", 0, std::nullopt, 0, std::nullopt, std::nullopt};
  // Zero is a real value and must not be treated as absent. The comma in the pattern makes sure
  // the number ends right after the 0.
  EXPECT_NE(text_form(zeros).find("\"version\": 0,"), std::string::npos);
  EXPECT_NE(text_form(zeros).find("\"file_size\": 0,"), std::string::npos);
  // The largest 64-bit unsigned value fits neither a signed integer nor a double exactly, so a
  // detour through either would change the digits.
  AttachmentRecord big{"a", "t", UINT64_MAX, std::nullopt, UINT64_MAX, std::nullopt, std::nullopt};
  EXPECT_NE(text_form(big).find("\"file_size\": 18446744073709551615,"), std::string::npos);
  EXPECT_EQ(json::to_json_value(big)->at("version").get<std::uint64_t>(), UINT64_MAX);

  struct DateCase {
    nanoseconds sub;
    const char* text;
  } dates[] = {
      {nanoseconds(0), "2024-05-01T12:00:00Z"},
      {milliseconds(250), "2024-05-01T12:00:00.250Z"},
      {microseconds(1), "2024-05-01T12:00:00.000001Z"},
      {nanoseconds(1), "2024-05-01T12:00:00.000000001Z"},
  };
  for (const auto& d : dates) {
    CommentRecord c{"1", std::nullopt, "", at(2024, 5, 1, 12, 0, 0, d.sub), std::nullopt};
    // The closing quote in the pattern matters: it rejects a time written with more digits than
    // expected.
    EXPECT_NE(text_form(c).find(std::string("\"created_at\": \"") + d.text + "\""), std::string::npos) << d.text;
    EXPECT_EQ(json::to_json_value(c)->at("created_at"), Json(d.text));
  }
}

TEST(OutputRecords, PropertiesInKeyOrderInBothForms) {
  ContentRecord c;
  c.properties["zeta"] = 1;
  c.properties["alpha"] = Json::parse(R"({"z": 1, "a": [null, {"y": 2, "b": 3}]})");
  std::string text = text_form(c);
  EXPECT_LT(text.find("\"alpha\""), text.find("\"zeta\""));
  // Sorting reaches nested objects too, even one inside an array: `b` comes before `y` although it
  // was written second.
  EXPECT_LT(text.find("\"b\": 3"), text.find("\"y\": 2"));
  std::string value = value_form(c);
  EXPECT_LT(value.find("\"alpha\""), value.find("\"zeta\""));
  // The JSON null held in `value` and the unset `id` and `version` come out the same in the text,
  // and the key stays in place for each.
  PropertyRecord null_value{std::nullopt, "k", nullptr, std::nullopt};
  EXPECT_EQ(text_form(null_value), "{\n  \"id\": null,\n  \"key\": \"k\",\n  \"value\": null,\n  \"version\": null\n}");
}

}  // namespace
}  // namespace velmora
