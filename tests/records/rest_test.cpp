/*
 * Checks how REST response records for content, pages, spaces, labels, properties, comments and
 * attachments are read from JSON. Fixture files and short inline texts go through read_ok, which
 * hands back the record for member checks, while malformed texts go through expect_errors, which
 * compares the full message with its line and column. Records read from fixtures are then passed
 * to expect_round_trip, which writes them out and reads them again. Together the cases fix which
 * members may be absent, null or given by position in an array, and which identifiers keep their
 * JSON type.
 */
#include "records/rest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::rest_test {
namespace {

using Json = nlohmann::json;

// Returns an empty string if the file can't be opened; the test then fails in read_ok, because
// empty text is not valid JSON. The path starts at the source directory, so the working directory
// of the test run doesn't matter.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/support/fixtures/records/rest/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Uses EXPECT because the ASSERT macros return without a value and so can't be used in a function
// that returns T. After a failure the caller gets a default T and carries on, so follow-up
// failures in the same test may stem from this one.
template <class T>
T read_ok(std::string_view text) {
  auto r = json::from_json<T>(text);
  EXPECT_TRUE(r.ok()) << text << "\n-> " << (r.ok() ? "" : r.error().display());
  return r.ok() ? *r : T{};
}

// Returns an empty string when the text is unexpectedly accepted, so the comparison in
// expect_errors fails as well and prints the input.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_json<T>(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? "" : r.error().display();
}

// Written back through its own description (pretty and compact) and read
// again, a record must come back equal: the description covers every member.
template <class T>
void expect_round_trip(const T& record) {
  // An ASSERT here leaves only this helper; the calling test goes on with its next statement.
  auto pretty = json::to_pretty_json(record);
  ASSERT_TRUE(pretty.ok());
  EXPECT_EQ(read_ok<T>(*pretty), record) << *pretty;
  auto compact = json::to_compact_json(record);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(read_ok<T>(*compact), record) << *compact;
}

TEST(RestContent, RealisticPage) {
  auto c = read_ok<V1Content>(fixture("v1_content_page.json"));
  EXPECT_EQ(c.id, "98310");
  EXPECT_EQ(c.type, "page");
  EXPECT_EQ(c.title, "Release notes 2.4");
  EXPECT_EQ(c.status, "current");
  ASSERT_TRUE(c.space);
  // Space ids keep the JSON type they arrived with, so the number 98305 and the string "98305" are
  // different values. This fixture sends a number; the search fixture sends a string.
  EXPECT_EQ(c.space->id, Json(98305));
  EXPECT_EQ(c.space->key, "DOCS");
  ASSERT_TRUE(c.version);
  EXPECT_EQ(c.version->number, 7u);
  // Comparing an optional with a plain value is true only when the optional is set, so this also
  // checks presence.
  EXPECT_EQ(c.version->when, "2024-05-01T10:20:30.000Z");
  ASSERT_EQ(c.ancestors.size(), 2u);
  // Order matters in ancestors: the last entry has the id that the v2 fixture of page 98310 gives
  // as its parentId.
  EXPECT_EQ(c.ancestors.back().id, "98309");
  ASSERT_TRUE(c.body && c.body->storage);
  // The space after the escapes is needed: a hex escape runs on through following hex digits, so a
  // letter such as f placed directly after it would become part of the byte.
  EXPECT_NE(c.body->storage->value.find("Upgrade \xc3\xa9 first"), std::string::npos);
  EXPECT_EQ(c._links.webui, "/spaces/DOCS/pages/98310/Release+notes+2.4");
  EXPECT_FALSE(c._links.download);
  ASSERT_TRUE(c.history);
  EXPECT_EQ(c.history->createdDate, "2024-03-11T08:15:42.120Z");
  ASSERT_TRUE(c.history->lastUpdated);
  EXPECT_EQ(c.history->lastUpdated->when, "2024-05-01T10:20:30.000Z");
  expect_round_trip(c);
}

TEST(RestContent, SearchListing) {
  auto page = read_ok<Results<V1Content>>(fixture("v1_search_page.json"));
  ASSERT_EQ(page.results.size(), 2u);
  EXPECT_EQ(page.results[1].type, "blogpost");
  // The same space id as in the page fixture, but sent as a string and kept as one.
  EXPECT_EQ(page.results[1].space->id, Json("98305"));
  EXPECT_TRUE(page.results[1].ancestors.empty());
  EXPECT_EQ(page.limit, 25u);
  EXPECT_EQ(page.totalSize, 2u);
  EXPECT_EQ(page._links.next, "/rest/api/content/search?cql=space%3DDOCS&limit=25&start=25");
  expect_round_trip(page);
}

// Uses a record with just the three required members as the baseline, then checks that other
// spellings of "nothing there" read as equal to it.
TEST(RestContent, MembersWithDefaultsAndAbsence) {
  auto bare = read_ok<V1Content>(R"({"id":"1","type":"page","title":"T"})");
  EXPECT_EQ(bare.status, "");
  EXPECT_TRUE(bare.ancestors.empty());
  EXPECT_EQ(bare._links, Links{});
  EXPECT_FALSE(bare.space || bare.version || bare.body || bare.history);

  // Null equals absence for the optional members only. The array and _links are sent empty
  // instead, because null is refused for them, as the failure cases show.
  auto nulls = read_ok<V1Content>(
      R"({"id":"1","type":"page","title":"T","ancestors":[],"_links":{},"space":null,"version":null,"body":null,"history":null,"metadata":null})");
  EXPECT_EQ(nulls, bare);

  auto skipped = read_ok<V1Content>(
      R"({"metadata":{"labels":{"results":[{"name":"x"}]}},"extensions":[1,{"a":null}],"id":"1","type":"page","title":"T"})");
  // Embedded labels are read; other members are skipped.
  ASSERT_TRUE(skipped.metadata && skipped.metadata->labels);
  EXPECT_EQ(skipped.metadata->labels->results, std::vector<V1Label>{{"x"}});
  EXPECT_FALSE(skipped.metadata->labels->size || skipped.metadata->labels->limit);
  // The labels just checked are the one difference from the baseline. With metadata cleared,
  // equality proves that extensions was skipped without touching another member.
  skipped.metadata.reset();
  EXPECT_EQ(skipped, bare);

  EXPECT_FALSE(read_ok<V1SpaceRef>(R"({"key":"K"})").id);
  EXPECT_EQ(read_ok<V1SpaceRef>(R"({"id":42,"key":"K"})").id, Json(42));
  EXPECT_EQ(read_ok<V1SpaceRef>(R"({"id":"42","key":"K"})").id, Json("42"));
  EXPECT_FALSE(read_ok<V1Version>(R"({"number":3})").when);
  EXPECT_FALSE(read_ok<V1Body>("{}").storage);
  EXPECT_EQ(read_ok<V1BodyStorage>(R"({"value":"<p/>","representation":"storage"})").value, "<p/>");
  EXPECT_EQ(read_ok<V1History>("{}"), V1History{});
  EXPECT_EQ(read_ok<V1History>(R"({"createdDate":"2024-01-01T00:00:00Z"})").createdDate, "2024-01-01T00:00:00Z");

  auto empty = read_ok<Results<V1Content>>(R"({"results": []})");
  EXPECT_TRUE(empty.results.empty());
  // Counts that were not sent stay unset instead of becoming 0, so a caller can tell "no limit
  // given" from a limit of zero.
  EXPECT_FALSE(empty.limit || empty.totalSize);
  EXPECT_EQ(empty._links, Links{});
  EXPECT_FALSE(read_ok<Results<V1Label>>(R"({"results":[],"totalSize":null})").totalSize);
}

// An array fills the members in declaration order. The content record is given all twelve elements
// here, while the listing stops after results and limit and takes defaults for the rest. Adding or
// reordering members in these records therefore changes what an array means.
TEST(RestContent, ArrayForm) {
  auto c = read_ok<V1Content>(R"(["1", "page", "T", "current", null, null, [], null, {}, null, null, null])");
  EXPECT_EQ(c.id, "1");
  EXPECT_EQ(c.status, "current");
  EXPECT_FALSE(c.space || c.version || c.body || c.history);
  auto r = read_ok<Results<V1Label>>("[[], 25]");
  EXPECT_EQ(r.limit, 25u);
  EXPECT_FALSE(r.totalSize);
  EXPECT_EQ(r._links, Links{});
}

struct ErrorCase {
  const char* text;
  const char* message;
};

// T must be named by the caller, since it can't be deduced from the cases. EXPECT lets the loop
// run on after a mismatch, and the input is printed to show which case failed.
template <class T>
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(read_error<T>(c.text), c.message) << c.text;
}

// The columns follow a pattern. A wrong type is reported at the last character of the value, a
// duplicate at the end of the second key, and a missing field at the closing brace of the object
// that lacks it: for a version without number that is column 58, the inner brace, not 59. Bad
// UTF-8 is reported at the string's closing quote, column 9 for a bad byte in column 8.
TEST(RestContent, Failures) {
  expect_errors<V1Content>({
      {R"({"id":"1","type":"page","title":"T","status":null})",
       "invalid type: null, expected a string at line 1 column 49"},
      {R"({"id":"1","type":"page","title":"T","ancestors":null})",
       "invalid type: null, expected a sequence at line 1 column 52"},
      {R"({"id":"1","type":"page","title":"T","_links":null})",
       "invalid type: null, expected struct Links at line 1 column 49"},
      {R"({"id":1,"type":"page","title":"T"})", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"({"id":"1","type":"page","title":"T","ancestors":[{"id":2}]})",
       "invalid type: integer `2`, expected a string at line 1 column 56"},
      {R"({"id":"1","type":"page","Title":"T"})", "missing field `title` at line 1 column 36"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"id":"1","id":"1","type":"page","title":"T"})", "duplicate field `id` at line 1 column 14"},
      {"5", "invalid type: integer `5`, expected struct V1Content at line 1 column 1"},
      {R"(["1", "page", "T", "current", null, null, [], null, {}])",
       "invalid length 9, expected struct V1Content with 12 elements at line 1 column 55"},
      {R"({"id":"1","type":"page","title":"T","version":{"when":"x"}})",
       "missing field `number` at line 1 column 58"},
      {R"({"id":"1","type":"page","title":"T","version":{"number":-1}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 58"},
      {R"({"id":"1","type":"page","title":"T","version":{"number":1.5}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 59"},
      {R"({"id":"1","type":"page","title":"T","space":{"id":1}})", "missing field `key` at line 1 column 52"},
      {R"({"id":"1","type":"page","title":"T","body":{"storage":{"representation":"storage"}}})",
       "missing field `value` at line 1 column 82"},
      {R"({"id":"1","type":"page","title":"T","body":"<p/>"})",
       "invalid type: string \"<p/>\", expected struct V1Body at line 1 column 49"},
      {"{\"id\":\"\xff\",\"type\":\"page\",\"title\":\"T\"}", "invalid unicode code point at line 1 column 9"},
  });
  // Errors inside a listing keep their position in the whole text: the entry without a title
  // starts at column 13 and is reported at its own closing brace, column 36. The listing's limit
  // is described as usize, whereas a version number is described as u64.
  expect_errors<Results<V1Content>>({
      {R"({"limit": 25})", "missing field `results` at line 1 column 13"},
      {R"({"results":[{"id":"1","type":"page"}]})", "missing field `title` at line 1 column 36"},
      {R"({"results":[],"limit":-1})", "invalid value: integer `-1`, expected usize at line 1 column 24"},
      {R"({"results":null})", "invalid type: null, expected a sequence at line 1 column 15"},
  });
}

TEST(RestPage, RealisticV2Page) {
  auto p = read_ok<V2Page>(fixture("v2_page.json"));
  EXPECT_EQ(p.id, Json("98310"));
  EXPECT_EQ(p.status, "current");
  // This v2 fixture sends its ids as strings, so the space id that the v1 page fixture gives as a
  // number is compared as a string here.
  EXPECT_EQ(p.spaceId, Json("98305"));
  EXPECT_EQ(p.parentId, Json("98309"));
  ASSERT_TRUE(p.version);
  EXPECT_EQ(p.version->number, 7u);
  EXPECT_EQ(p.version->createdAt, "2024-05-01T10:20:30.000Z");
  ASSERT_TRUE(p.body && p.body->storage);
  EXPECT_EQ(p.body->storage->value, "<p>Highlights</p>");
  EXPECT_EQ(p._links.webui, "/spaces/DOCS/pages/98310/Release+notes+2.4");
  expect_round_trip(p);
}

// A page id may be a number, a string or null, and is stored unchanged. Null is a value here, not
// absence: leaving id out is an error, as the failure cases show.
TEST(RestPage, IdsAreKeptAsSent) {
  auto num = read_ok<V2Page>(R"({"id":123,"status":"current","title":"T"})");
  EXPECT_EQ(num.id, Json(123));
  EXPECT_FALSE(num.spaceId || num.parentId || num.version || num.body);
  EXPECT_EQ(num._links, Links{});
  EXPECT_EQ(read_ok<V2Page>(R"({"id":"123","status":"current","title":"T"})").id, Json("123"));
  EXPECT_TRUE(read_ok<V2Page>(R"({"id":null,"status":"s","title":"T","spaceId":null})").id.is_null());
  EXPECT_TRUE(read_ok<SimpleId>(R"({"id":null})").id.is_null());
  EXPECT_FALSE(read_ok<V2Body>(R"({"storage":null})").storage);
  EXPECT_FALSE(read_ok<V2Version>(R"({"number":3})").createdAt);
  // Seven elements are enough: the eighth, _links, takes its default. With six the read fails, as
  // the failure cases show.
  auto arr = read_ok<V2Page>(R"([123, "current", "T", null, null, null, null])");
  EXPECT_EQ(arr.id, Json(123));
  EXPECT_EQ(arr._links, Links{});
}

// When several members are missing, the first in declaration order is named: {"id":1} lacks both
// status and title and reports status. A null still counts as an occurrence, so spaceId sent as
// null and then as 1 is a duplicate. Numbers in quotes are not converted.
TEST(RestPage, Failures) {
  expect_errors<V2Page>({
      {R"({"status":"current","title":"T"})", "missing field `id` at line 1 column 32"},
      {R"({"id":1})", "missing field `status` at line 1 column 8"},
      {R"({"id":1,"status":"s","Title":"T"})", "missing field `title` at line 1 column 33"},
      {R"({"id":1,"status":"s","title":"T","_links":null})",
       "invalid type: null, expected struct Links at line 1 column 46"},
      {R"({"id":1,"status":"s","title":"T","title":"T"})", "duplicate field `title` at line 1 column 40"},
      {R"({"id":1,"status":"s","title":"T","spaceId":null,"spaceId":1})",
       "duplicate field `spaceId` at line 1 column 57"},
      {R"({"id":1,"status":"s","title":"T","version":{"createdAt":"x"}})",
       "missing field `number` at line 1 column 60"},
      {R"({"id":1,"status":"s","title":"T","version":{"number":"3"}})",
       "invalid type: string \"3\", expected u64 at line 1 column 56"},
      {R"({"id":1,"status":"s","title":5})", "invalid type: integer `5`, expected a string at line 1 column 30"},
      {R"([123, "current", "T", null, null, null])",
       "invalid length 6, expected struct V2Page with 8 elements at line 1 column 39"},
  });
}

TEST(RestSpace, RealisticSpacesAndLabels) {
  auto spaces = read_ok<Results<V1Space>>(fixture("v1_spaces.json"));
  ASSERT_EQ(spaces.results.size(), 2u);
  const auto& docs = spaces.results[0];
  EXPECT_EQ(docs.id, Json(98305));
  EXPECT_EQ(docs.key, "DOCS");
  EXPECT_EQ(docs.type, "global");
  ASSERT_TRUE(docs.homepage);
  EXPECT_EQ(docs.homepage->id, Json("98306"));
  EXPECT_EQ(docs._links.webui, "/spaces/DOCS");
  // A space sent without a homepage leaves the member unset, and the round trip below must keep it
  // so.
  EXPECT_FALSE(spaces.results[1].homepage);
  EXPECT_EQ(spaces._links.next, "/rest/api/space?expand=homepage&limit=2&start=2");
  expect_round_trip(spaces);

  auto labels = read_ok<Results<V1Label>>(fixture("v1_labels.json"));
  ASSERT_EQ(labels.results.size(), 2u);
  EXPECT_EQ(labels.results[0].name, "release");
  expect_round_trip(labels);

  // Reads a space listing with the smaller V1SpaceRef record. The name is skipped, so the round
  // trip compares only id and key.
  auto check = read_ok<Results<V1SpaceRef>>(R"({"results":[{"id":98305,"key":"DOCS","name":"Documentation"}],"limit":1})");
  EXPECT_EQ(check.results.at(0).key, "DOCS");
  expect_round_trip(check);
}

// A homepage may be null or absent, but once it is an object it needs an id; the error is then
// reported at its own brace, column 35. The id of the space itself is optional, as the successful
// reads below show.
TEST(RestSpace, Failures) {
  expect_errors<V1Space>({
      {R"({"id":1})", "missing field `key` at line 1 column 8"},
      {R"({"key":"K","name":"N","homepage":{}})", "missing field `id` at line 1 column 35"},
      {"[1, \"K\", \"N\", null]", "invalid length 4, expected struct V1Space with 6 elements at line 1 column 19"},
  });
  EXPECT_EQ(read_ok<V1Space>(R"({"key":"K","name":"N","homepage":{"id":98305}})").homepage->id, Json(98305));
  EXPECT_FALSE(read_ok<V1Space>(R"({"key":"K","name":"N","homepage":null})").homepage);
  expect_errors<Results<V1Label>>({
      {R"({"results":[{"name":"a"},{"prefix":"global"}]})", "missing field `name` at line 1 column 44"},
      {R"({"results":[{"name":"a","name":"b"}]})", "duplicate field `name` at line 1 column 30"},
  });
  EXPECT_EQ(read_ok<V1Label>(R"({"prefix":"global","name":"x","id":"9"})").name, "x");
}

TEST(RestProperty, RealisticProperties) {
  auto props = read_ok<Results<V1Property>>(fixture("v1_properties.json"));
  ASSERT_EQ(props.results.size(), 2u);
  EXPECT_EQ(props.results[0].id, "655361");
  // Objects are compared by content, so the order of keys in the fixture has no effect, but the
  // order of the reviewers does.
  EXPECT_EQ(props.results[0].value, Json::parse(R"({"state":"done","reviewers":["ana","mia"],"round":2})"));
  EXPECT_EQ(props.results[0].version->number, 3u);
  EXPECT_TRUE(props.results[1].value.is_null());
  expect_round_trip(props);

  // The value member takes whatever JSON is sent, so each kind is tried, with null kept as a
  // value. It must still be present: {"key":"k"} fails below with a missing field. An id of null,
  // by contrast, reads as unset.
  for (const char* value : {"null", "{\"b\":1,\"a\":[]}", "[1,2]", "7", "\"s\"", "false"}) {
    auto p = read_ok<V1Property>(std::string(R"({"key":"k","value":)") + value + "}");
    EXPECT_EQ(p.value, Json::parse(value)) << value;
    EXPECT_FALSE(p.id || p.version);
  }
  EXPECT_FALSE(read_ok<V1Property>(R"({"id":null,"key":"k","value":1})").id);
  expect_errors<V1Property>({
      {R"({"key":"k"})", "missing field `value` at line 1 column 11"},
      {R"({"id":"1"})", "missing field `key` at line 1 column 10"},
      {R"({"id":5,"key":"k","value":1})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"(["1", "k", 1])", "invalid length 3, expected struct V1Property with 4 elements at line 1 column 13"},
  });
}

TEST(RestComment, RealisticComments) {
  auto comments = read_ok<Results<V1Comment>>(fixture("v1_comments.json"));
  ASSERT_EQ(comments.results.size(), 2u);
  const auto& c = comments.results[0];
  EXPECT_EQ(c.id, "229377");
  EXPECT_EQ(c.body->storage->value, "<p>Looks good &mdash; ship it.</p>");
  EXPECT_EQ(c.version->number, 2u);
  EXPECT_EQ(c.history->createdDate, "2024-05-01T11:00:00.000+02:00");
  EXPECT_EQ(c.history->createdBy->displayName, "Ana Li");
  // The second comment has a history object with nothing in it. That is a set optional holding a
  // default record, which differs from the unset history of the bare comment below.
  EXPECT_EQ(comments.results[1].history, V1HistoryComment{});
  EXPECT_FALSE(comments.results[1].body->storage);
  expect_round_trip(comments);

  auto bare = read_ok<V1Comment>(R"({"id":"1","type":"comment","status":"current"})");
  EXPECT_FALSE(bare.body || bare.version || bare.history);
  // Member names must match in case; both misspelt keys are skipped as unknown, so the date stays
  // unset and no error is raised.
  EXPECT_FALSE(read_ok<V1HistoryComment>(R"({"CreatedDate":"x","createddate":"y"})").createdDate);
  EXPECT_FALSE(read_ok<V1HistoryComment>(R"({"createdBy":{}})").createdBy->displayName);
  EXPECT_EQ(read_ok<V1CreatedBy>("[]"), V1CreatedBy{});
  // In the fourth case, [] is a valid array form of the history record, whose members may all be
  // absent. The failure comes from the extra bracket at column 23, where a comma or closing brace
  // has to follow.
  expect_errors<V1Comment>({
      {R"({"id":1})", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"({"body":{}})", "missing field `id` at line 1 column 11"},
      {R"({"id":"1","history":{"createdBy":{"displayName":null,"displayName":"x"}}})",
       "duplicate field `displayName` at line 1 column 66"},
      {R"({"id":"1","history":[]]})", "expected `,` or `}` at line 1 column 23"},
      {R"({"id":"1","history":5})", "invalid type: integer `5`, expected struct V1HistoryComment at line 1 column 21"},
  });
}

TEST(RestAttachment, RealisticAttachments) {
  auto atts = read_ok<Results<V1Attachment>>(fixture("v1_attachments.json"));
  ASSERT_EQ(atts.results.size(), 2u);
  const auto& a = atts.results[0];
  EXPECT_EQ(a.id, "att163841");
  EXPECT_EQ(a.title, "diagram.png");
  EXPECT_EQ(a.version->number, 2u);
  EXPECT_EQ(a.metadata->mediaType, "image/png");
  EXPECT_EQ(a.metadata->comment, "architecture overview");
  EXPECT_EQ(a.extensions->fileSize, 48213u);
  EXPECT_EQ(a._links.download,
            "/download/attachments/98310/diagram.png?version=2&modificationDate=1714557600000&api=v2");
  // A size of 0 is a set value, not absence, so an empty attachment can be told from one whose
  // size was not sent.
  EXPECT_EQ(atts.results[1].extensions->fileSize, 0u);
  EXPECT_FALSE(atts.results[1].metadata);
  expect_round_trip(atts);

  auto bare = read_ok<V1Attachment>(R"({"id":"a","title":"t"})");
  EXPECT_FALSE(bare.version || bare.metadata || bare.extensions);
  EXPECT_EQ(bare._links, Links{});
  EXPECT_FALSE(read_ok<V1AttachmentExtensions>(R"({"fileSize":null})").fileSize);
  EXPECT_FALSE(read_ok<V1AttachmentMetadata>(R"({"mediaType":"a/b"})").comment);
  // Five elements suffice, because the sixth member, _links, takes its default when the array ends
  // early.
  EXPECT_EQ(read_ok<V1Attachment>(R"(["a", "t", null, null, null])")._links, Links{});
  // The number is 2^64, one more than the largest u64, so the parser holds it as floating point
  // and the message reports that type. Searching backwards from position 0 makes this a
  // starts-with check, which leaves the printed digits open.
  EXPECT_EQ(read_error<V1AttachmentExtensions>(R"({"fileSize":18446744073709551616})").rfind("invalid type: floating point", 0),
            0u);
  // The length in a message is not simply the number of elements sent: the two-element array is
  // reported as length 3. An array that is too long fails differently, as trailing characters at
  // the first extra element, column 34. A size of -1 is an invalid value, while 2.5 and "12" are
  // invalid types.
  expect_errors<V1Attachment>({
      {R"({"id":"a","title":"t","_links":null})", "invalid type: null, expected struct Links at line 1 column 35"},
      {R"({"id":"a"})", "missing field `title` at line 1 column 10"},
      {R"(["a", "t"])", "invalid length 3, expected struct V1Attachment with 6 elements at line 1 column 10"},
      {R"({"id":"a","title":"t","extensions":{"fileSize":-1}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 49"},
      {R"({"id":"a","title":"t","extensions":{"fileSize":2.5}})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 50"},
      {R"({"id":"a","title":"t","extensions":{"fileSize":"12"}})",
       "invalid type: string \"12\", expected u64 at line 1 column 51"},
      {R"(["a", "t", null, null, null, {}, 1])", "trailing characters at line 1 column 34"},
  });
}

}  // namespace
}  // namespace velmora::rest_test
