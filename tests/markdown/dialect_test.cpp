// The dialect's fence helpers, shared with the push direction.
#include "markdown/dialect.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora::dialect {
namespace {

TEST(Dialect, FencesOutgrowWhatTheContentHolds) {
  EXPECT_EQ(fence_for("plain", '`'), "```");
  EXPECT_EQ(fence_for("a\n```\nb", '`'), "````");
  EXPECT_EQ(fence_for("a\n   `````x", '`'), "``````");
  EXPECT_EQ(fence_for("a\n    ```", '`'), "```");  // indented code, not a fence
  EXPECT_EQ(fence_for("~~~", '~', 3, true), "~~~~~");
  EXPECT_EQ(fence_for("~~~~~~", '~', 3, true), "~~~~~~~");
  EXPECT_EQ(raw_storage_block("<p/>"), "```velmora-storage\n<p/>\n```");
  EXPECT_EQ(raw_storage_block("<x>\n```\n</x>"), "````velmora-storage\n<x>\n```\n</x>\n````");
}

TEST(Dialect, CodeSpans) {
  EXPECT_EQ(code_span("a"), "`a`");
  EXPECT_EQ(code_span("a`b"), "``a`b``");
  EXPECT_EQ(code_span("a``b`c"), "```a``b`c```");
  EXPECT_EQ(code_span("a``b"), "`a``b`");
  EXPECT_EQ(code_span("`x"), "`` `x ``");
  EXPECT_EQ(code_span(""), "``");
}

TEST(Dialect, FenceLinesReadBack) {
  auto opening = parse_fence_opening("````velmora-storage");
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening->marker, '`');
  EXPECT_EQ(opening->length, 4u);
  EXPECT_EQ(opening->info, "velmora-storage");
  EXPECT_TRUE(closes_fence("````", *opening));
  EXPECT_TRUE(closes_fence("```` \t", *opening));
  EXPECT_FALSE(closes_fence("```", *opening));
  EXPECT_FALSE(closes_fence("`````", *opening));
  EXPECT_FALSE(closes_fence("```` x", *opening));
  EXPECT_FALSE(parse_fence_opening("``x"));
  EXPECT_FALSE(parse_fence_opening(" ```"));
}

// A fence mark is found where its colons and its name stand together, at
// or after the place asked, whatever letters of its name stand before it.
TEST(Dialect, FenceMarksAreFoundWithAllTheirColons) {
  struct Case {
    std::string_view text, needle;
    std::size_t from, found;
  };
  constexpr std::size_t kNone = std::string_view::npos;
  const Case cases[] = {
      {":::velmora-note", ":::velmora-", 0, 0},
      {"::velmora-note", ":::velmora-", 0, kNone},                  // one colon short
      {"::::velmora-note", ":::velmora-", 0, 1},                   // a longer run holds the mark
      {"velmora-page :velmora- ::velmora- :::velmora-x", ":::velmora-", 0, 34},
      {"vv v:v ::v :::v :::velmora", ":::velmora-", 0, kNone},      // the name cut short at the end
      {":::velmora-a\n:::velmora-b", ":::velmora-", 1, 13},
      {":::velmora-a", ":::velmora-", 1, kNone},
      {"x:::velmora-expand y", ":::velmora-expand", 0, 1},
      {"~~~velmora-code", "velmora-code", 0, 3},                    // no colons: found as it is
  };
  for (const Case& c : cases) EXPECT_EQ(find_after_colons(c.text, c.needle, c.from), c.found) << c.text;
}

TEST(Dialect, NamesAndTokens) {
  EXPECT_EQ(xml_placeholder(10), "VELMORA_XML_PLACEHOLDER_10");
  EXPECT_EQ(macro_placeholder(0), "VELMORA_MACRO_PLACEHOLDER_0");
  EXPECT_EQ(layout_placeholder(3), "VELMORA_LAYOUT_PLACEHOLDER_3");
  ASSERT_TRUE(find_named_fence("content-by-label"));
  EXPECT_EQ(find_named_fence("content-by-label")->storage, "contentbylabel");
  EXPECT_EQ(find_named_fence("task-report")->storage, "tasks-report-macro");
  EXPECT_FALSE(find_named_fence("contentbylabel"));
  EXPECT_TRUE(is_admonition_name("note"));
  EXPECT_FALSE(is_admonition_name("Note"));
}

// One entry per named fence: a fence name or a storage name pull reads as
// it belongs to one entry alone, which a second entry would silently
// shadow, and an entry reads its names one way: with plain parameters or by
// its reader, which takes the parameter it names.
TEST(Dialect, NamedFencesHaveOneEntryEach) {
  std::set<std::string_view> fences, read;
  for (const NamedFence& f : kNamedFences) {
    EXPECT_TRUE(fences.insert(f.fence).second) << f.fence;
    EXPECT_EQ(find_named_fence(f.fence), &f) << f.fence;
    const bool plain = f.reader == FenceReader::Plain;
    EXPECT_TRUE(plain ? f.read_names[0].empty() : f.plain_names[0].empty() && !f.read_names[0].empty()) << f.fence;
    const bool keyed = f.reader == FenceReader::FirstWins || f.reader == FenceReader::DefaultParameter;
    EXPECT_EQ(!f.read_key.empty(), keyed) << f.fence;
    for (std::string_view name : plain ? f.plain_names : f.read_names) {
      if (name.empty()) continue;
      EXPECT_TRUE(read.insert(name).second) << name;
      EXPECT_EQ(find_fence_reading(name), &f) << name;
    }
    // A link or attachment that must be there is one the writer names.
    if (f.required) EXPECT_TRUE(f.text_writer && f.page_link != kNoParameter) << f.fence;
  }
}

// An address in a link marker is one word that cannot end the comment, and
// reads back only in the one spelling the writer gives it.
TEST(Dialect, LinkMarkerAddressesReadBackExactly) {
  LinkMarker m;
  m.card = "inline";
  m.href = "https://h/x--y 100%<b>";
  const std::string written = link_marker(m);
  EXPECT_EQ(written, "<!-- velmora-link card-inline href=https://h/x%2D%2Dy%20100%25%3Cb%3E -->");
  EXPECT_EQ(parse_link_marker(written), m);
  // In a table cell a "|" would end the cell.
  LinkMarker piped;
  piped.href = "https://h/a|b";
  EXPECT_EQ(link_marker(piped), "<!-- velmora-link href=https://h/a%7Cb -->");
  EXPECT_EQ(parse_link_marker(link_marker(piped)), piped);
  // A blog post's day, before the card.
  LinkMarker post;
  post.posting_day = "2024/02/20";
  post.card = "inline";
  EXPECT_EQ(link_marker(post), "<!-- velmora-link posting-day=2024/02/20 card-inline -->");
  EXPECT_EQ(parse_link_marker(link_marker(post)), post);
  EXPECT_FALSE(parse_link_marker("<!-- velmora-link posting-day= -->"));
  EXPECT_FALSE(parse_link_marker("<!-- velmora-link posting-day=a posting-day=b -->"));
  for (const char* bad : {"<!-- velmora-link href=a|b -->", "<!-- velmora-link href= -->", "<!-- velmora-link href=a-b -->",
                          "<!-- velmora-link href=a%2d -->", "<!-- velmora-link href=a%2 -->",
                          "<!-- velmora-link href=a%ZZ -->", "<!-- velmora-link href=a%61 -->",
                          "<!-- velmora-link href=a href=b -->"}) {
    EXPECT_EQ(parse_link_marker(bad), std::nullopt) << bad;
  }
}

TEST(Dialect, HeadingMarkersReadBackWhatTheyWrite) {
  EXPECT_EQ(heading_marker("a b"), "<!-- velmora-heading id=a%20b -->");
  EXPECT_EQ(parse_heading_marker(heading_marker("x--y\"")), "x--y\"");
  EXPECT_EQ(heading_marker(""), "");
  EXPECT_EQ(heading_marker(std::string(300, 'a')), "");
  for (std::string_view bad : {"<!-- velmora-heading -->", "<!-- velmora-heading id= -->", "<!-- velmora-heading x=1 -->",
                               "<!-- velmora-heading id=a id=b -->", "<!-- velmora-heading id=%61 -->"}) {
    EXPECT_FALSE(parse_heading_marker(bad)) << bad;
  }
}

TEST(Dialect, ParameterCommentLinesAreWhatXmlReadsAsOneComment) {
  for (std::string_view good : {"<!-- the old hosts -->", "<!---->", "<!--a: b-->", "<!-- - -->"}) {
    EXPECT_TRUE(is_parameter_comment(good)) << good;
  }
  for (std::string_view bad : {"<!--->", "<!-- a -- b -->", "<!-- a --->", "<!-- a", "a -->", "x <!-- a -->",
                               "<!-- a\nb -->", "title: <!-- a -->"}) {
    EXPECT_FALSE(is_parameter_comment(bad)) << bad;
  }
}

TEST(Dialect, TableMarkersReadBackWhatTheyWrite) {
  TableMarker cloud;
  cloud.layout = "default";
  cloud.table_width = "760";
  cloud.widths = {"226.0px", "", "33%"};
  cloud.head = "column";
  cloud.paragraphs = true;
  cloud.colours = {{1, 1, "#deebff", false}, {1, 2, "#deebff", false}};
  TableMarker dc;
  dc.table_class = "wrapped";
  dc.columns = true;
  dc.th_class = "confluenceTh";
  dc.td_class = "confluenceTd";
  dc.colours = {{3, 2, "grey", true}};
  dc.colspan_one = {{2, 1}, {2, 2}};
  dc.rowspan_one = {{2, 2}};
  cloud.alignments = {{1, 2, "center"}, {2, 1, "justify"}};
  TableMarker classes;
  classes.table_class = "relative-table wrapped";
  classes.head = "none";
  classes.rows = "bare";
  dc.rows = "thead";
  TableMarker old;
  old.table_class = "grid";
  old.attributes = {{"border", "1"}, {"cellpadding", "4"}};
  TableMarker merged;
  merged.colspan_one = {{1, 2}, {4, 1, 3}};
  merged.rowspan_one = {{2, 2, 2}};
  merged.rows = "thead";
  TableMarker other_tools;
  other_tools.widths = {"120px", "80px"};
  other_tools.col_style = "no-semicolon";
  other_tools.rows = "head";
  TableMarker html;
  html.html = true;
  html.paragraphs = true;
  html.inline_cells = {{3, 1}};
  html.alignments = {{1, 2, "center"}};
  TableMarker html_facts = html;
  html_facts.table_class = "relative-table wrapped";
  html_facts.style_width = "61.8%";
  html_facts.column_count = 2;
  html_facts.rows = "thead";
  for (const TableMarker& m : {cloud, dc, classes, merged, old, other_tools, html, html_facts}) {
    const std::string text = table_marker(m);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(parse_table_marker(text), m) << text;
  }
  EXPECT_EQ(table_marker(cloud), "<!-- velmora-table layout=default width=760 widths=226.0px,,33% head=column p "
                              "colour=1.1:#deebff,1.2:#deebff align=1.2:center,2.1:justify -->");
  EXPECT_EQ(table_marker(dc), "<!-- velmora-table wrapped columns th=confluenceTh td=confluenceTd highlight=3.2:grey "
                              "colspan=2.1,2.2 rowspan=2.2 rows=thead -->");
  EXPECT_EQ(table_marker(classes), "<!-- velmora-table class=relative-table+wrapped head=none rows=bare -->");
  EXPECT_EQ(table_marker(merged), "<!-- velmora-table colspan=1.2,4.1:3 rowspan=2.2:2 rows=thead -->");
  EXPECT_EQ(table_marker(old), "<!-- velmora-table class=grid attrs=border:1,cellpadding:4 -->");
  EXPECT_EQ(table_marker(other_tools), "<!-- velmora-table widths=120px,80px col-style=no-semicolon rows=head -->");
  EXPECT_EQ(table_marker(html), "<!-- velmora-table html p align=1.2:center inline=3.1 -->");
  EXPECT_EQ(table_marker(html_facts),
            "<!-- velmora-table html class=relative-table+wrapped style-width=61.8% columns=2 p align=1.2:center "
            "inline=3.1 rows=thead -->");
  old.attributes = {{"style", "width: 50%"}};
  EXPECT_EQ(table_marker(old), "");
  // Values that could break out of an attribute or the comment are never
  // written, nor read.
  for (std::string_view bad : {"a\"b", "a b", "x--", "<b>", "a&b", "a+b"}) {
    TableMarker m;
    m.layout = std::string(bad);
    EXPECT_EQ(table_marker(m), "") << bad;
  }
  for (std::string_view text : {
           "<!-- velmora-table -->", "<!-- velmora-table wide -->", "<!-- velmora-table head=row -->",
           "<!-- velmora-table layout=\"x\" -->", "<!-- velmora-table p p -->", "<!-- velmora-table  p -->",
           "<!-- velmora-table columns widths=1px -->", "<!-- velmora-table layout= -->",
           "<!-- velmora-table class=a++b -->", "<!-- velmora-tablep -->", "<!-- velmora-table colour=1.1 -->",
           "<!-- velmora-table colour=0.1:red -->", "<!-- velmora-table colour=1.1:red highlight=1.1:red -->",
           "<!-- velmora-table colour=1.1:a\"b -->", "<!-- velmora-table colspan=1.1,1.1 -->",
           "<!-- velmora-table colspan=1 -->", "<!-- velmora-table rowspan=1.1:x -->",
           "<!-- velmora-table colspan=1.1 colspan=1.2 -->", "<!-- velmora-table align=1.1:middle -->",
           "<!-- velmora-table align=1.1 -->", "<!-- velmora-table align=1.1:left,1.1:right -->",
           "<!-- velmora-table rows=tbody -->", "<!-- velmora-table rows=bare rows=thead -->",
           "<!-- velmora-table colspan=1.1:1 -->", "<!-- velmora-table colspan=1.1:0 -->",
           "<!-- velmora-table colspan=1.1:02 -->", "<!-- velmora-table colspan=1.1:100 -->",
           "<!-- velmora-table colspan=1.1: -->", "<!-- velmora-table colspan=1.1:2,1.1 -->",
           "<!-- velmora-table rowspan=1.1:1 -->", "<!-- velmora-table attrs=border -->",
           "<!-- velmora-table attrs=border:1,border:2 -->", "<!-- velmora-table attrs=class:x -->",
           "<!-- velmora-table attrs=Border:1 -->", "<!-- velmora-table attrs=border: -->",
           // The column style needs widths and says one thing; an HTML
           // table's marker says what its cells of one line are and the
           // table's own facts, its bare columns counted, and no more.
           "<!-- velmora-table col-style=no-semicolon -->", "<!-- velmora-table widths=1px col-style=x -->",
           "<!-- velmora-table html html -->", "<!-- velmora-table html head=none -->",
           "<!-- velmora-table html columns -->", "<!-- velmora-table columns=2 -->",
           "<!-- velmora-table html columns=0 -->", "<!-- velmora-table html columns=2 widths=1px -->",
           "<!-- velmora-table html colspan=1.1 -->", "<!-- velmora-table style-width=a+b -->"}) {
    EXPECT_FALSE(parse_table_marker(text)) << text;
  }
}

TEST(Dialect, ListMarkersReadBackWhatTheyWrite) {
  const std::pair<ListMarker, std::string_view> written[] = {
      {{"1", "", ""}, "<!-- velmora-list start=1 -->"},
      {{"", "a", ""}, "<!-- velmora-list type=a -->"},
      {{"1", "I", "steps wide"}, "<!-- velmora-list start=1 type=I class=steps+wide -->"},
      {{"", "", "c"}, "<!-- velmora-list class=c -->"},
      {{"", "", "", true}, "<!-- velmora-list p -->"},
      {{"3", "", "c", true}, "<!-- velmora-list start=3 class=c p -->"},
      {{"", "", "", true, {"fn-1", "", "fn.3"}}, "<!-- velmora-list ids=fn-1,,fn.3 p -->"},
      {{"", "", "c", false, {"a"}}, "<!-- velmora-list class=c ids=a -->"},
      {{"", "", "", false, {}, {1, 3}}, "<!-- velmora-list p=1,3 -->"},
      {{"1", "", "", false, {"a", ""}, {2}}, "<!-- velmora-list start=1 ids=a, p=2 -->"},
  };
  for (const auto& [m, text] : written) {
    EXPECT_EQ(list_marker(m), text);
    EXPECT_EQ(parse_list_marker(text), m) << text;
  }
  // Values that could add markup or end the comment are never written, nor read.
  for (const ListMarker& bad : {ListMarker{"1a", "", ""}, ListMarker{"", "b", ""}, ListMarker{"", "a\"", ""},
                                ListMarker{"", "", "x--"}, ListMarker{"", "", "a\"b"}, ListMarker{"", "", "<b>"},
                                ListMarker{"", "", "a  b"}, ListMarker{"", "", "", false, {"a,b"}},
                                ListMarker{"", "", "", false, {"a-->"}}, ListMarker{"", "", "", false, {}, {2, 1}},
                                ListMarker{"", "", "", false, {}, {0}}, ListMarker{"", "", "", true, {}, {1}}}) {
    EXPECT_EQ(list_marker(bad), "") << bad.start << bad.type << bad.list_class;
  }
  for (std::string_view text : {"<!-- velmora-list -->", "<!-- velmora-list start= -->", "<!-- velmora-list start=-1 -->",
                                "<!-- velmora-list type=x -->", "<!-- velmora-list type=a start=1 -->",
                                "<!-- velmora-list start=1 start=1 -->", "<!-- velmora-list class=a++b -->",
                                "<!-- velmora-list style=x -->", "<!-- velmora-list  type=a -->",
                                "<!-- velmora-liststart=1 -->", "<!-- velmora-list class=a\"b -->",
                                "<!-- velmora-list p start=1 -->", "<!-- velmora-list p p -->",
                                "<!-- velmora-list ids=,, -->", "<!-- velmora-list p ids=a -->",
                                "<!-- velmora-list ids=a ids=b -->", "<!-- velmora-list ids=a\"b -->",
                                "<!-- velmora-list p=2,1 -->", "<!-- velmora-list p=1,1 -->", "<!-- velmora-list p=0 -->",
                                "<!-- velmora-list p= -->", "<!-- velmora-list p p=1 -->", "<!-- velmora-list p=1 ids=a -->"}) {
    EXPECT_FALSE(parse_list_marker(text)) << text;
  }
}

}  // namespace
}  // namespace velmora::dialect

namespace velmora {
namespace {

// Marker values hold any text without ending the comment or a table cell,
// and image markers read back word for word.
TEST(Dialect, MarkerValuesAndImageMarkers) {
  const std::string odd = "a b--c%|<x>=\"y\"\t\u00e9-";
  EXPECT_EQ(dialect::marker_value(odd), "a%20b-%2Dc%25%7C%3Cx%3E%3D%22y%22%09\u00e9-");
  EXPECT_EQ(dialect::parse_marker_value(dialect::marker_value(odd)), odd);
  EXPECT_FALSE(dialect::parse_marker_value(""));
  dialect::ImageMarker m;
  m.url = true;
  m.attributes = {{"width", "400"}, {"alt", ""}, {"original-height", "1080"}};
  m.caption = "Fig. 1";
  const std::string written = dialect::image_marker(m);
  EXPECT_EQ(written, "<!-- velmora-image url width=400 alt= original-height=1080 caption=Fig.%201 -->");
  const auto read = dialect::parse_image_marker(written);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->url);
  EXPECT_EQ(read->attributes, m.attributes);
  EXPECT_EQ(read->caption, m.caption);
  // How another page's attachment names its page, before the attributes.
  const auto owner = dialect::parse_image_marker("<!-- velmora-image space-key content-id width=1 -->");
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner->space_key && owner->content_id && !owner->url);
  EXPECT_EQ(dialect::image_marker(*owner), "<!-- velmora-image space-key content-id width=1 -->");
  for (const char* bad : {"<!-- velmora-image width -->", "<!-- velmora-image Width=1 -->",
                          "<!-- velmora-image width=1 width=2 -->", "<!-- velmora-image x--y=1 -->",
                          "<!-- velmora-image widht=400 -->", "<!-- velmora-image original=wide -->",
                          "<!-- velmora-image  url -->", "<!-- velmora-imagex -->",
                          "<!-- velmora-image content-id space-key -->", "<!-- velmora-image space-key url -->",
                          "<!-- velmora-image width=1 space-key -->", "<!-- velmora-image url url -->"}) {
    EXPECT_FALSE(dialect::parse_image_marker(bad)) << bad;
  }
}

// The editor's original size stands as one word where the first of its two
// attributes stood, and reads back as both; a caption of formatted text is
// its Markdown under a word of its own.
TEST(Dialect, ImageMarkerOriginalSizeAndRichCaption) {
  dialect::ImageMarker m;
  m.attributes = {{"align", "center"}, {"original-height", "480"}, {"original-width", "960"}, {"width", "640"}};
  m.caption = "By **region**";
  m.rich_caption = true;
  const std::string written = dialect::image_marker(m);
  EXPECT_EQ(written, "<!-- velmora-image align=center original=960x480 width=640 rich-caption=By%20**region** -->");
  const auto read = dialect::parse_image_marker(written);
  ASSERT_TRUE(read);
  const std::vector<std::pair<std::string, std::string>> expanded = {
      {"align", "center"}, {"original-width", "960"}, {"original-height", "480"}, {"width", "640"}};
  EXPECT_EQ(read->attributes, expanded);
  EXPECT_EQ(read->caption, m.caption);
  EXPECT_TRUE(read->rich_caption);
  // Read back, the pair is written as it was.
  EXPECT_EQ(dialect::image_marker(*read), written);
  struct Case {
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string written;  // "" when no marker can say them
  };
  const Case cases[] = {
      // One of the two alone, or a size that is not digits, stays as it is.
      {{{"original-width", "960"}}, "<!-- velmora-image original-width=960 -->"},
      {{{"original-width", "9.5"}, {"original-height", "4"}},
       "<!-- velmora-image original-width=9.5 original-height=4 -->"},
      // An attribute of that name and form would read back as the pair.
      {{{"original", "1x2"}}, ""},
      {{{"original", "big"}}, "<!-- velmora-image original=big -->"},
  };
  for (const Case& c : cases) {
    dialect::ImageMarker one;
    one.attributes = c.attributes;
    EXPECT_EQ(dialect::image_marker(one), c.written) << c.written;
  }
  EXPECT_FALSE(dialect::parse_image_marker("<!-- velmora-image original-width=1 original=2x3 -->"));
  EXPECT_FALSE(dialect::parse_image_marker("<!-- velmora-image caption=a rich-caption=b -->"));
}

}  // namespace
}  // namespace velmora
