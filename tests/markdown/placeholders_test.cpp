// Placeholder link targets: build, parse and the resource reference writers.
#include "markdown/placeholders.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Builder and parser are checked against each other. Each case goes to a URL and back, and must
// keep the difference between an absent field (nullopt) and a present but empty one.
TEST(Placeholders, PageBuildsAndParsesBack) {
  // The values include what a query or fragment could trip over: an ampersand, spaces, a percent
  // sign, UTF-8 bytes above 0x7F and a closing parenthesis.
  const PagePlaceholder cases[] = {
      {"12345", std::nullopt, "Release Notes", std::nullopt},
      {std::nullopt, "DOC", "A & B", "sec 1"},
      {"", "", "", ""},
      {std::nullopt, std::nullopt, std::nullopt, "only-anchor"},
      {"7", "D\xC3\x9C", "Caf\xC3\xA9 (draft) 100%", "a)b"},
  };
  for (const PagePlaceholder& p : cases) {
    std::string url = page_placeholder_url(p);
    auto back = parse_page_placeholder(url);
    // A fatal check, because the result is dereferenced below.
    ASSERT_TRUE(back) << url;
    PagePlaceholder want = p;
    // Query values come back decoded but the anchor does not, so the expected anchor needs the
    // builder's encoding. Without this step "sec 1" would be compared with its escaped form and
    // fail.
    if (want.anchor) want.anchor = fragment_percent_encode(*want.anchor);  // fragments stay encoded
    EXPECT_EQ(*back, want) << url;
  }
  // Absent fields leave no parameter behind, and a space in a value is written as a plus sign.
  EXPECT_EQ(page_placeholder_url({"12345", std::nullopt, "Release Notes", std::nullopt}),
            "velmora-page://page?content-id=12345&content-title=Release+Notes");
  // The ampersand must become %26, or the parser would take it as the start of another parameter.
  EXPECT_EQ(page_placeholder_url({std::nullopt, std::nullopt, "A & B", std::nullopt}),
            "velmora-page://page?content-title=A+%26+B");
  // With no fields the question mark still stands, but the parser refuses that URL below, so this
  // one value does not survive a round trip. Four empty strings do, since each is present.
  EXPECT_EQ(page_placeholder_url({}), "velmora-page://page?");
  EXPECT_EQ(page_placeholder_url({std::nullopt, std::nullopt, std::nullopt, "x"}), "velmora-page://page?#x");
  EXPECT_FALSE(parse_page_placeholder("velmora-page://page?"));
}

TEST(Placeholders, PageParserRules) {
  // An escaped ampersand separates parameters just as a plain one does, so a target copied out of
  // markup still splits into two fields.
  auto p = parse_page_placeholder("velmora-page://page?content-id=7&amp;space-key=DOC");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->content_id, "7");
  EXPECT_EQ(p->space_key, "DOC");
  // When a parameter repeats, the last value wins.
  EXPECT_EQ(parse_page_placeholder("velmora-page://page?content-id=1&content-id=2")->content_id, "2");
  // A parameter with nothing after the equals sign is present and empty, not absent.
  EXPECT_EQ(parse_page_placeholder("velmora-page://page?content-id=")->content_id, "");
  EXPECT_EQ(parse_page_placeholder("VELMORA-PAGE://page?content-id=1")->content_id, "1");
  // The scheme as a URL parser reads it: past leading controls and spaces,
  // without tabs and line breaks; a reference spells no character of it.
  EXPECT_EQ(parse_page_placeholder(" \x01velmora-page://page?content-id=1")->content_id, "1");
  EXPECT_EQ(parse_page_placeholder("velm\tora-pa\nge\r://page?content-id=1")->content_id, "1");
  // The tab is dropped even between the two slashes, so the prefix still matches.
  EXPECT_EQ(parse_page_placeholder("velmora-page:/\t/page?content-id=3")->content_id, "3");
  // &#118; is the letter v, yet it does not count as one here: references are honoured between
  // parameters, not in the scheme.
  EXPECT_FALSE(parse_page_placeholder("&#118;elmora-page://page?content-id=1"));
  EXPECT_FALSE(parse_page_placeholder("velmora-page&amp;://page?content-id=1"));
  // The whole scheme must match; a longer one that merely begins the same way is refused.
  EXPECT_FALSE(parse_page_placeholder("velmora-pagex://page?content-id=1"));
  EXPECT_EQ(parse_page_placeholder("velmora-page://page?content-id=1#a%20b")->anchor, "a%20b");
  // A bare hash gives an empty anchor, while a URL without a hash gives none.
  EXPECT_EQ(parse_page_placeholder("velmora-page://page?content-id=1#")->anchor, "");
  // Only the scheme ignores case; the host after the slashes must match exactly.
  EXPECT_FALSE(parse_page_placeholder("velmora-page://Page?content-id=1"));
  EXPECT_FALSE(parse_page_placeholder("velmora-page:page?content-id=7"));
  // A well-formed placeholder of another kind is refused, so a caller can tell kinds apart by
  // which parser succeeds.
  EXPECT_FALSE(parse_page_placeholder("velmora-user://user?username=a"));
  EXPECT_FALSE(parse_page_placeholder("https://x.org/"));
  EXPECT_FALSE(parse_page_placeholder("not a url"));
}

TEST(Placeholders, UserAndStatus) {
  UserPlaceholder u{"a1", std::nullopt, "ann lee"};
  // The middle field is absent, so the URL goes straight from account-id to username.
  EXPECT_EQ(user_placeholder_url(u), "velmora-user://user?account-id=a1&username=ann+lee");
  EXPECT_EQ(parse_user_placeholder(user_placeholder_url(u)), u);
  EXPECT_EQ(user_placeholder_url({}), "velmora-user://user?");
  EXPECT_FALSE(parse_user_placeholder("velmora-user://user?"));
  StatusPlaceholder s{"On track", "Green"};
  EXPECT_EQ(status_placeholder_url(s), "velmora-status://status?title=On+track&colour=Green");
  EXPECT_EQ(parse_status_placeholder(status_placeholder_url(s)), s);
  // The title is required and a colour alone is not enough, but the next check shows that an empty
  // title will do.
  EXPECT_FALSE(parse_status_placeholder("velmora-status://status?colour=Green"));
  EXPECT_EQ(parse_status_placeholder("velmora-status://status?title=")->title, "");
  // The byte FF cannot occur in UTF-8, so the decoded value holds U+FFFD, the bytes EF BF BD, in
  // its place.
  EXPECT_EQ(parse_status_placeholder("velmora-status://status?title=%FF")->title, "\xEF\xBF\xBD");
}

TEST(Placeholders, EmoticonAndDate) {
  EmoticonPlaceholder e{"tick", ":check_mark:", "2714", std::nullopt};
  EXPECT_EQ(emoticon_placeholder_url(e),
            "velmora-emoticon://emoticon?name=tick&emoji-shortname=%3Acheck_mark%3A&emoji-id=2714");
  EXPECT_EQ(parse_emoticon_placeholder(emoticon_placeholder_url(e)), e);
  // An emoji id does not stand in for the name, which is required.
  EXPECT_FALSE(parse_emoticon_placeholder("velmora-emoticon://emoticon?emoji-id=2714"));
  // Scheme and host must belong together: the emoticon scheme with the time host is refused
  // although a name is given.
  EXPECT_FALSE(parse_emoticon_placeholder("velmora-emoticon://time?name=x"));
  TimePlaceholder t{"2024-03-15"};
  EXPECT_EQ(time_placeholder_url(t), "velmora-time://time?datetime=2024-03-15");
  // The unknown parameter x is ignored, and the result equals a placeholder built from the date
  // alone.
  EXPECT_EQ(parse_time_placeholder("velmora-time://time?datetime=2024-03-15&amp;x=1"), t);
  EXPECT_FALSE(parse_time_placeholder("velmora-time://time?"));
}

// A placeholder's scheme reads as a URL parser reads it: spaces and
// controls before it, tabs and line breaks anywhere, letters in any case;
// the same placeholder written plainly reads the same.
TEST(Placeholders, SchemesReadAsUrlsAre) {
  const TimePlaceholder t{"2024-03-15"};
  // Every spelling must give the same value. The last one has a tab inside the parameter name and
  // a trailing space that must not end up in the date.
  for (std::string_view url : {"velmora-time://time?datetime=2024-03-15", "  velmora-time://time?datetime=2024-03-15",
                               "VELMORA-Time://time?datetime=2024-03-15", "velm\tora-time://time?datetime=2024-03-15",
                               "velmora-time:\n//time?datetime=2024-03-15", "velmora-time://ti\rme?datetime=2024-03-15",
                               "velmora-time://time?date\ttime=2024-03-15 "}) {
    EXPECT_EQ(parse_time_placeholder(url), t) << url;
  }
  // These fail for a missing rest, an extra letter in the scheme, text before it, or a missing
  // colon.
  for (std::string_view url : {"velmora-time", "velmora-time:", "velmora-times://time?datetime=2024-03-15",
                               "x velmora-time://time?datetime=2024-03-15", "velmora-time//time?datetime=2024-03-15"}) {
    EXPECT_FALSE(parse_time_placeholder(url)) << url;
  }
}

TEST(ResourceReferences, Writers) {
  // With a title present the content id is left out; the id is written only when there is no
  // title, as the next check shows.
  EXPECT_EQ(*write_page_ref({"1", "DOC", "T&1", std::nullopt}),
            "<ri:page ri:content-title=\"T&amp;1\" ri:space-key=\"DOC\" />");
  EXPECT_EQ(*write_page_ref({"1", std::nullopt, std::nullopt, std::nullopt}), "<ri:page ri:content-id=\"1\" />");
  // A space key or an anchor alone does not identify a page, so both give the same error.
  for (const PagePlaceholder& p : {PagePlaceholder{std::nullopt, "DOC", std::nullopt, std::nullopt},
                                   PagePlaceholder{std::nullopt, std::nullopt, std::nullopt, "a"}}) {
    auto r = write_page_ref(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "velmora page placeholder requires a content id or content title");
  }
  EXPECT_EQ(*page_reference_text({std::nullopt, "DOC", "Home", std::nullopt}), "DOC:Home");
  EXPECT_EQ(*page_reference_text({std::nullopt, std::nullopt, "Home", std::nullopt}), "Home");
  // Unlike write_page_ref, the text form cannot fall back on the content id, so a missing title is
  // an error even with an id and a space key.
  EXPECT_EQ(page_reference_text({"1", "DOC", std::nullopt, std::nullopt}).error().display(),
            "velmora page references require a title");
  // With all three identifiers set, only the account id is written.
  EXPECT_EQ(*write_user_ref({"a", "k", "n"}), "<ri:user ri:account-id=\"a\" />");
  EXPECT_FALSE(write_user_ref({}));
  // Each key gets its own element, joined without a separator, and is escaped for XML.
  EXPECT_EQ(write_space_ref({"A&B", "DOC"}),
            "<ri:space ri:space-key=\"A&amp;B\" /><ri:space ri:space-key=\"DOC\" />");
  // One unreadable entry fails the whole list, even though the first is good.
  EXPECT_FALSE(write_user_refs({"velmora-user://user?username=a", "bob"}));
  // Placeholder URLs and bracketed texts may be mixed in one list.
  EXPECT_EQ(write_user_refs({"velmora-user://user?username=a", "[userKey=k]"})->size(), 2u);
}

TEST(ResourceReferences, UserReferenceTexts) {
  // The text <null> means the field is absent; it is not taken as a user name.
  auto a = parse_user_reference("[accountId=a1, userName=<null>]");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (UserPlaceholder{"a1", std::nullopt, std::nullopt}));
  EXPECT_FALSE(parse_user_reference("[userKey=k1,]"));
  // A bracket without a known key is passed over and the search goes on to the next one.
  EXPECT_EQ(parse_user_reference("see [x=1] [userName=bob]")->username, "bob");
  EXPECT_FALSE(parse_user_reference("[foo=bar]"));
  // The brackets are required; a bare key and value is not a reference.
  EXPECT_FALSE(parse_user_reference("userName=bob"));
}

}  // namespace
}  // namespace velmora
