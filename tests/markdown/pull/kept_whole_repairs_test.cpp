// The trees a parser's repairs build from misnested HTML (the adoption of
// formatting, foster parenting out of tables), which the kept-whole writer
// must write so that a parser reads the written text back to what the body
// shows: each rule with the smallest bodies that need it.
#include "markdown/measure/storage_measure.h"
#include "kept_whole_check.h"
#include "round_trip_check.h"
#include "sync/legacy_pull.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::kept_whole_repairs_test {
namespace {

using testing::expect_written_as_shown;

// A body's tags cannot give the page's document or body attributes.
TEST(KeptWholeRepairs, TagsOfTheDocumentAndBodyShowNothing) {
  expect_written_as_shown({
      {"a body tag inside a paragraph", "<p>a<body x=1>b<br>", "<p>ab<br /></p>"},
      {"html and body tags after text", "<p>a<br><html lang=en><body class=c>b", "<p>a<br />b</p>"},
  });
}

// The measure takes a name a parser does not know ("b\v" is no "b") for an
// element that only holds; written under the name it starts with, it would
// format what it holds.
TEST(KeptWholeRepairs, AnElementNoBrowserKnowsIsAPlainSpan) {
  expect_written_as_shown({
      {"a formatting name with a control character", "<p>a <b\v>b</b\v> c<br>", "<p>a <span>b</span> c<br /></p>"},
      {"and attributes", "<p>a <i\v title=t>b</i\v> c<br>", "<p>a <span>b</span> c<br /></p>"},
      {"prefixed attribute names on HTML elements", "<p><span ac:b=1 x:y=2 title=t>a</span> b<br>",
       "<p><span title=\"t\">a</span> b<br /></p>"},
      {"a storage prefix on a paragraph", "<p ri:x=1 class=c>a<br>", "<p class=\"c\">a<br /></p>"},
  });
}

// Foster parenting and the adoption of formatting put a heading straight
// into a heading, where a parser would end the outer one.
TEST(KeptWholeRepairs, AHeadingInsideAHeadingIsWrappedInASpan) {
  expect_written_as_shown({
      {"moved out of a table", "<h2>a<table><h3>b", "<h2>a<span><h3>b</h3></span><table></table></h2>"},
      {"moved by the end of formatting", "<h2>a <b><h3>b</b> c",
       "<h2>a <b></b><span><h3><b>b</b> c</h3></span></h2>"},
  });
}

// An item moved out of a table into the item around it: written as it
// stands, a parser would end the outer item there, and the span around
// with it.
TEST(KeptWholeRepairs, AnItemInsideAnItemIsWrappedInASection) {
  expect_written_as_shown({
      {"a list item", "<li><span class=c>1 <table><li>2",
       "<li><span class=\"c\">1 <section><li>2</li></section><table></table></span></li>"},
      {"a definition", "<dd><span class=c>1 <table><dd>2",
       "<dd><span class=\"c\">1 <section><dd>2</dd></section><table></table></span></dd>"},
  });
}

// A block moved out of a table into the paragraph around it: written as a
// paragraph, a parser would end it there, and the span around with it.
TEST(KeptWholeRepairs, AParagraphHoldingABlockIsADiv) {
  expect_written_as_shown({
      {"a div", "<p><span class=c>1 <table><div>2",
       "<div><span class=\"c\">1 <div>2</div><table></table></span></div>"},
      {"a heading", "<p><span class=c>1 <table><h2>2",
       "<div><span class=\"c\">1 <h2>2</h2><table></table></span></div>"},
      {"a paragraph", "<p><u>1 <table><p>2", "<div><u>1 <p>2</p><table></table></u></div>"},
      // Its attributes show on a paragraph only.
      {"a paragraph with attributes stays one", "<p class=c>1 <table><div>2</table> 3",
       "<p class=\"c\">1 <div>2</div><table></table> 3</p>"},
  });
}

// An "a" moved out of a table into a link: an "a" written inside the link
// would make a parser end the link and move what follows.
TEST(KeptWholeRepairs, AnAOfNoLinkInsideALinkIsWrittenOutOfIt) {
  expect_written_as_shown({
      {"an a that neither links nor names", "<a href=x>1 <table><a>2",
       "<a href=\"x\">1 <span>2</span><table></table></a>"},
      {"with other attributes", "<a href=x>1 <table><a title=t>2",
       "<a href=\"x\">1 <span>2</span><table></table></a>"},
      {"an anchor, before the link", "<a href=x>1 <table><a name=n>2",
       "<a name=\"n\"></a><a href=\"x\">1 2<table></table></a>"},
      // The end of the bold clones the anchor: both stand before the link.
      {"an anchor under formatting", "<a href=x>1 <table><b><a id=i>2</b> 3",
       "<a id=\"i\"></a><a id=\"i\"></a><a href=\"x\">1 <b>2</b> 3<table></table></a>"},
      // Left open, the anchor would hold the link, which a parser moves
      // out of the span.
      {"an anchor ends before what it held", "<a name=n><span class=c>1 <table><a href=y>2",
       "<a name=\"n\"></a><span class=\"c\">1 <a href=\"y\">2</a><table></table></span>"},
  });
}

// A link moved into a link, right inside it or with only formatting
// between: the outer one ends before it and starts again after it, the
// formatting with it, where a parser would otherwise end it and leave the
// table after it out of the link.
TEST(KeptWholeRepairs, ALinkInsideALinkSplitsIt) {
  expect_written_as_shown({
      {"through a span", "<a href=x>1<span><table><a href=y><td>2",
       "<a href=\"x\">1<span></span></a><span><a href=\"y\"></a></span><a href=\"x\"><span><table><tbody><tr>"
       "<td>2</td></tr></tbody></table></span></a>"},
      {"through bold", "<a href=x>1<b><table><a href=y><td>2",
       "<a href=\"x\">1<b></b></a><b><a href=\"y\"></a></b><a href=\"x\"><b><table><tbody><tr><td>2</td></tr>"
       "</tbody></table></b></a>"},
      {"a link moved into a link out of a table", "<a href=x><table><a href=y><td>1",
       "<a href=\"x\"></a><a href=\"y\"></a><a href=\"x\"><table><tbody><tr><td>1</td></tr></tbody></table></a>"},
  });
}

// A browser shows no control character but white space, and XML cannot hold
// one: text, attribute values and comments leave them out. A form feed is
// white space, shown in preformatted text as the space XML writes for it.
TEST(KeptWholeRepairs, ControlCharactersAreLeftOut) {
  expect_written_as_shown({
      {"in text", "<p>a&#1;b&#x1f;c<br>", "<p>abc<br /></p>"},
      {"in an attribute value", "<p title=\"a&#2;b\">c<br>", "<p title=\"ab\">c<br /></p>"},
      {"in preformatted text", "<pre>a&#11;b</pre><br>", "<pre>ab</pre><br />"},
      {"a form feed in preformatted text", "<pre>a&#12;b</pre><br>", "<pre>a b</pre><br />"},
  });
}

// Bodies the writer cannot write yet: each is written as storage that a
// parser reads back to a tree the measure reads otherwise.
const std::vector<testing::WrittenCase>& unwritable_repairs() {
  static const std::vector<testing::WrittenCase> cases = {
      // Kept a paragraph, it is ended where the block starts, and the span
      // in it with it: the words after lose the span.
      {"a paragraph with attributes holding a block", "<p class=c><span class=c>1 <table><div>2", ""},
      // Written "<form>c</form>": the parser puts text before a form's end
      // tag after the form, which then holds nothing.
      {"a form left open", "<p>a <form>b", ""},
      // A link over a storage element that holds a link.
      {"a link moved into a storage element in a link", "<a href=x><table><ac:r><a href=y>2", ""},
      // Text after a storage element in preformatted text loses its bold.
      {"a storage element holding pre in bold pre", "<pre><b><e]><a><ac:p><pre>", ""},
  };
  return cases;
}

TEST(KeptWholeRepairs, DISABLED_WritesWhatTheMeasureReadsOfTheseRepairs) { expect_written_as_shown(unwritable_repairs()); }

// Pull writes Markdown for them that either carries them (the fallback's
// own) or that the check apply makes before it writes an edit sees does
// not, so an edit is refused, not written wrong.
TEST(KeptWholeRepairs, WhatTheWriterCannotWriteIsCarriedOrRefused) {
  for (const testing::WrittenCase& c : unwritable_repairs()) {
    SCOPED_TRACE(c.name);
    const std::string markdown = checked_storage_to_markdown(c.body);
    if (testing::storage_round_trip_problem(c.body).empty()) continue;
    EXPECT_FALSE(pushed_markdown_shows_body(c.body, markdown)) << markdown;
    EXPECT_EQ(testing::storage_round_trip_problem(c.body, {.refusal_allowed = true}), "");
  }
}

}  // namespace
}  // namespace velmora::kept_whole_repairs_test
