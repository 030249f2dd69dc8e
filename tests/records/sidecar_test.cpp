// The page sidecar .velmora.json in its exact form.
#include "records/sidecar.h"
#include "records_golden.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace velmora {
namespace {

using testing::golden;

Sidecar full_sidecar() {
  using namespace std::chrono;
  Sidecar s;
  s.content_id = "12345";
  s.space_key = "DOCS";
  s.provider = ProviderKind::DataCenter;
  s.web_path_prefix = "";
  s.remote_version = 7;
  s.remote_parent_id = "111";
  s.last_pulled_hash = "aaaa";
  s.storage_hash = "bbbb";
  s.remote_storage_hash = "cccc";
  // Added out of order: the file lists "B.png" before "a.png" (byte order).
  s.attachment_map["a.png"] = AttachmentState{"att1", "a.png", 3, "image/png", "dddd"};
  s.attachment_map["B.png"] = AttachmentState{"att2", "B.png", std::nullopt, std::nullopt, std::nullopt};
  s.last_sync_at = date::sys_days{date::year{2024} / 5 / 1} + hours{12} + milliseconds{250};
  s.last_pulled_title = "Release notes \"2024\"";
  s.last_pulled_labels = {"release", "notes"};
  s.last_pulled_status = "current";
  s.last_pulled_properties_hash = "eeee";
  s.last_pulled_parent = parent_recorded("111");
  s.last_pulled_body_markdown = "# Notes\n\nSee /docs \xe2\x80\x94 \xc3\xa9\x01";
  return s;
}

TEST(SidecarJson, EmptySidecar) {
  EXPECT_EQ(*write_sidecar(Sidecar{}), golden("sidecar_empty.json"));
  auto r = read_sidecar("{}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Sidecar{});
  // All fifteen optional keys null read as the empty sidecar, too.
  auto nulls = read_sidecar(R"({"content_id":null,"space_key":null,"provider":null,"web_path_prefix":null,
    "remote_version":null,"remote_parent_id":null,"last_pulled_hash":null,"storage_hash":null,
    "remote_storage_hash":null,"last_sync_at":null,"last_pulled_title":null,"last_pulled_status":null,
    "last_pulled_properties_hash":null,"last_pulled_parent":null,"last_pulled_body_markdown":null})");
  ASSERT_TRUE(nulls.ok()) << nulls.error().display();
  EXPECT_EQ(*nulls, Sidecar{});
}

TEST(SidecarJson, FullSidecarExactTextAndRoundTrip) {
  Sidecar s = full_sidecar();
  auto text = write_sidecar(s);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, golden("sidecar_full.json"));
  EXPECT_EQ(text->back(), '}');
  auto back = read_sidecar(*text);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(*back, s);
}

// Handed out in pieces, a sidecar with a large body is the very text
// written whole, whichever bytes fall where a piece is cut; no piece holds
// the whole text.
TEST(SidecarJson, WrittenInPiecesIsTheSameText) {
  Sidecar s = full_sidecar();
  std::string body;
  for (int i = 0; body.size() < (std::size_t{3} << 17); ++i)
    body += "Line " + std::to_string(i) + " \"quoted\" \\ tab\t \xe2\x80\x94 \x01\n";
  for (std::size_t lead : {0, 1, 7}) {
    s.last_pulled_body_markdown = std::string(lead, 'x') + body;
    const auto whole = write_sidecar(s);
    ASSERT_TRUE(whole.ok());
    std::string joined;
    std::size_t largest = 0, pieces = 0;
    ASSERT_TRUE(write_sidecar_in_pieces(s, [&](std::string_view piece) {
                  joined += piece;
                  largest = std::max(largest, piece.size());
                  ++pieces;
                }).ok());
    EXPECT_EQ(joined, *whole) << lead;
    EXPECT_GT(pieces, 4u);
    EXPECT_LT(largest, whole->size() / 2);
  }
  Sidecar small = full_sidecar();
  std::string joined;
  ASSERT_TRUE(write_sidecar_in_pieces(small, [&](std::string_view piece) { joined += piece; }).ok());
  EXPECT_EQ(joined, golden("sidecar_full.json"));
}

TEST(SidecarJson, ParentRecordedWithoutParentComesBackNotRecorded) {
  Sidecar s;
  s.last_pulled_parent = parent_recorded_without_parent();
  auto text = *write_sidecar(s);
  EXPECT_NE(text.find("\"last_pulled_parent\": null"), std::string::npos);
  auto back = read_sidecar(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->last_pulled_parent, parent_not_recorded());
}

TEST(SidecarJson, DateTimes) {
  using namespace std::chrono;
  auto r = read_sidecar(R"({"last_sync_at": "2024-05-01T14:00:00+02:00"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(format_utc_datetime(*r->last_sync_at), "2024-05-01T12:00:00Z");
  Sidecar s;
  s.last_sync_at = date::sys_days{date::year{2024} / 5 / 1} + hours{12} + microseconds{1};
  EXPECT_NE(write_sidecar(s)->find("\"last_sync_at\": \"2024-05-01T12:00:00.000001Z\""), std::string::npos);
  s.last_sync_at = date::sys_days{date::year{2024} / 5 / 1} + hours{12};
  EXPECT_NE(write_sidecar(s)->find("\"last_sync_at\": \"2024-05-01T12:00:00Z\""), std::string::npos);
}

TEST(SidecarJson, ReaderMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"attachment_map": null})", "invalid type: null, expected a map at line 1 column 23"},
      {R"({"last_pulled_labels": null})", "invalid type: null, expected a sequence at line 1 column 27"},
      {R"({"remote_version": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 21"},
      {R"({"remote_version": 1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 22"},
      {R"({"provider": "Cloud"})", "unknown variant `Cloud`, expected `cloud` or `data_center` at line 1 column 20"},
      {R"({"last_sync_at": "yesterday"})", "input contains invalid characters at line 1 column 28"},
      {R"({"last_sync_at": 5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 18"},
      {R"({"last_pulled_parent": 5})", "invalid type: integer `5`, expected a string at line 1 column 24"},
      {R"({"attachment_map": {"a.png": {"remote_version": 1}}})", "missing field `id` at line 1 column 50"},
      {R"({"attachment_map": {"a.png": {"id": "1"}}})", "missing field `file_name` at line 1 column 40"},
      // An attachment name given twice is refused rather than silently keeping one.
      {R"({"attachment_map": {"a.png": {"id": "1", "file_name": "a.png"}, "a.png": {"id": "2", "file_name": "a.png"}}})",
       "duplicate field `a.png` at line 1 column 71"},
      {R"({"space_key": "A", "space_key": "A"})", "duplicate field `space_key` at line 1 column 30"},
      {"\"text\"", "invalid type: string \"text\", expected struct Sidecar at line 1 column 6"},
      {R"({"x": {"y": [1, {}]}, "attachment_map": {"a": {"id": "1", "file_name": "a", "z": [null]}}})", "<ok>"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const auto& [input, expected] : cases) {
    auto r = read_sidecar(input);
    EXPECT_EQ(r.ok() ? "<ok>" : r.error().display(), expected) << input;
  }
}

TEST(SidecarJson, ArrayForms) {
  const std::string eleven = R"(["1", "K", "cloud", "/wiki", 2, null, null, null, null, {}, null)";
  auto r = read_sidecar(eleven + "]");
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->provider, ProviderKind::Cloud);
  EXPECT_EQ(r->remote_version, 2u);
  EXPECT_FALSE(r->last_pulled_parent);

  const std::pair<std::string, std::string> cases[] = {
      {R"(["1", "K", "cloud", "/wiki", 2, null, null, null, null, {}])",
       "invalid length 10, expected struct Sidecar with 19 elements at line 1 column 59"},
      {R"({"attachment_map": {"a": ["1", "a"]}})",
       "invalid length 3, expected struct AttachmentState with 6 elements at line 1 column 35"},
      {R"({"attachment_map": {"a": ["1"]}})",
       "invalid length 1, expected struct AttachmentState with 6 elements at line 1 column 30"},
      {R"({"attachment_map": {"a": ["1", "a", null, null, null]}})", "<ok>"},
  };
  for (const auto& [input, expected] : cases) {
    auto res = read_sidecar(input);
    EXPECT_EQ(res.ok() ? "<ok>" : res.error().display(), expected) << input;
  }
}

// Sidecars without a shared title stay byte for byte as before.
TEST(SidecarJson, SharedTitleIsWrittenOnlyWhenSet) {
  Sidecar s;
  s.attachment_map["a.txt"] = AttachmentState{"att1", "a.txt", 1, std::nullopt, std::nullopt};
  auto plain = write_sidecar(s);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->find("shared_title"), std::string::npos) << *plain;
  s.attachment_map["a.txt"].shared_title = true;
  auto shared = write_sidecar(s);
  ASSERT_TRUE(shared.ok());
  EXPECT_NE(shared->find(R"("shared_title": true)"), std::string::npos) << *shared;
  auto back = read_sidecar(*shared);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(*back, s);
}

// The site comes last and only when known: sidecars without it keep the
// bytes they had (the golden files), and read back without it.
TEST(SidecarJson, SiteUrlIsWrittenLastAndOnlyWhenKnown) {
  Sidecar s = full_sidecar();
  s.site_url = "https://wiki.example.com/confluence";
  auto text = write_sidecar(s);
  ASSERT_TRUE(text.ok());
  std::string expected = golden("sidecar_full.json");
  expected.insert(expected.size() - 2, ",\n  \"site_url\": \"https://wiki.example.com/confluence\"");
  EXPECT_EQ(*text, expected);
  auto back = read_sidecar(*text);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(*back, s);
  auto old = read_sidecar(golden("sidecar_full.json"));
  ASSERT_TRUE(old.ok()) << old.error().display();
  EXPECT_FALSE(old->site_url.has_value());
}

}  // namespace
}  // namespace velmora
