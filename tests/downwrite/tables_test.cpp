#include "support.h"

#include "downwrite/lib.h"
#include "downwrite/tables.h"

using downwrite_test::Case;

// Written as the storage converter writes its pipe tables.
DOWNWRITE_CASES(Tables,
    Case{"NoRowsNoOutput", "a<table></table>b", "ab"},
    // What a pipe table cannot say keeps the table HTML.
    Case{"AttributesKeepHtml", "<table border=1 cellpadding='2'><tr><td>a</td></tr></table>",
         "<table border=\"1\" cellpadding=\"2\"><tbody><tr><td>a</td></tr></tbody></table>"},
    Case{"CellAttributesKeepHtml", "<table><tr><td colspan=2>a</td></tr></table>",
         "<table><tbody><tr><td colspan=\"2\">a</td></tr></tbody></table>"},
    Case{"HeaderBesideDataKeepsHtml", "<table><tr><th>k</th><td>v</td></tr></table>",
         "<table><tbody><tr><th>k</th><td>v</td></tr></tbody></table>"},
    Case{"HeaderBelowFirstRowKeepsHtml", "<table><tr><th>k</th></tr><tr><th>v</th></tr></table>",
         "<table><tbody><tr><th>k</th></tr><tr><th>v</th></tr></tbody></table>"},
    Case{"AlignOfTheFirstRowIsCarried", "<table><tr><th align=right>k</th></tr><tr><td>v</td></tr></table>",
         "| k |\n| ---: |\n| v |"},
    Case{"RowsWithoutCells", "<table><tr></tr><tr></tr></table>", "<table><tbody><tr></tr><tr></tr></tbody></table>"},
    Case{"OneSpaceInsideEachPipe",
         "<table><tr><th>Name</th><th>Age</th></tr><tr><td>Bob</td><td>42</td></tr></table>",
         "| Name | Age |\n| --- | --- |\n| Bob | 42 |"},
    Case{"EmptyCell", "<table><tr><td>x</td><td></td></tr></table>", "| x |  |\n| --- | --- |"},
    Case{"Alignment",
         "<table><tr><td align='left'>l</td><td align='right'>r</td><td align='center'>ccccc</td>"
         "<td align='Center'>ddddd</td></tr></table>",
         "| l | r | ccccc | ddddd |\n| :--- | ---: | :---: | --- |"},
    // Short rows are filled to the header's width, as Markdown reads them.
    Case{"RaggedRows", "<table><tr><td>a</td></tr><tr><td>b</td><td>c</td></tr></table>",
         "| a |  |\n| --- | --- |\n| b | c |"},
    Case{"ShortRowBelowHeaderFilled", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
         "| a | b |\n| --- | --- |\n| c |  |"},
    Case{"WrappersAndHeaderCells",
         "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>d</td></tr></tbody>"
         "<tfoot><tr><td>f</td></tr></tfoot></table>",
         "| h |\n| --- |\n| d |\n| f |"},
    Case{"ParagraphsJoinedWithBreaks", "<table><tr><td><p>one</p><p>two</p></td></tr></table>",
         "| one<br /><br />two |\n| --- |"},
    Case{"SpaceBeforeBreakDropped", "<table><tr><td>one <br>two</td></tr></table>", "| one<br />two |\n| --- |"},
    Case{"CellTextEscaped", "<table><tr><td>a_b</td></tr></table>", "| a\\_b |\n| --- |"},
    // A pipe in a cell must not split it.
    Case{"PipeInCellEscaped", "<table><tr><td>a|b</td><td>c</td></tr></table>", "| a\\|b | c |\n| --- | --- |"},
    // A pipe table holds no table in a cell: both stay HTML, printed once.
    Case{"NestedTableKeepsHtml",
         "<table><tr><td>out</td></tr><tr><td><table><tr><td>in</td></tr></table></td></tr>"
         "<tr><td>last</td></tr></table>",
         "<table><tbody><tr><td>out</td></tr><tr><td><table><tbody><tr><td>in</td></tr></tbody></table></td></tr>"
         "<tr><td>last</td></tr></tbody></table>"},
    // Right under the table, text would be read as one more row.
    Case{"TableAfterText", "text<table><tr><td>a</td></tr></table>more", "text\n\n| a |\n| --- |\n\nmore"});

// A long column of short rows under a wide header is not filled: that
// would cost rows times columns.
TEST(TableCells, ShortRowsUnderAWideHeaderStayShort) {
  std::string html = "<table><tr>";
  for (int i = 0; i < 100; ++i) html += "<td>h</td>";
  html += "</tr>";
  for (int i = 0; i < 100; ++i) html += "<tr><td>a</td></tr>";
  const std::string md = downwrite::parse_html(html + "</table>");
  EXPECT_NE(md.find("| --- |\n| a |\n| a |\n"), std::string::npos) << md.substr(0, 200);
}

TEST(TableCells, DeeplyNestedTablesStayBounded) {
  // Each nesting level doubles the line width, so deep levels stay HTML.
  std::string html;
  for (int i = 0; i < 300; ++i) html += "<table><tr><td>";
  html += "x";
  const std::string md = downwrite::parse_html(html);
  EXPECT_LT(md.size(), 2'000'000u);
  EXPECT_NE(md.find("<table><tbody><tr><td><table>"), std::string::npos);
  EXPECT_NE(md.find("x</td></tr></tbody></table>"), std::string::npos);
}
