#include "support.h"

#include "downwrite/lib.h"
#include "downwrite/tables.h"

using downwrite_test::Case;

DOWNWRITE_CASES(Tables,
    Case{"NoRowsNoOutput", "a<table></table>b", "ab"},
    Case{"RowsWithoutCells", "<table><tr></tr><tr></tr></table>", "|\n|\n|"},
    Case{"WidthsAndPadding", "<table><tr><th>Name</th><th>Age</th></tr><tr><td>Bob</td><td>42</td></tr></table>",
         "|Name|Age|\n|----|---|\n|Bob |42 |"},
    Case{"ShortAndEmptyCells", "<table><tr><td>x</td><td></td></tr></table>", "| x |   |\n|---|---|"},
    Case{"CentredOddSpaceRight", "<table><tr><td>abcdefg</td></tr><tr><td>ab</td></tr></table>",
         "|abcdefg|\n|-------|\n|  ab   |"},
    Case{"Alignment",
         "<table><tr><td align='left'>l</td><td align='right'>r</td><td align='center'>ccccc</td>"
         "<td align='Center'>ddddd</td></tr></table>",
         "| l | r |ccccc|ddddd|\n|:--|--:|:---:|-----|"},
    Case{"RaggedRows", "<table><tr><td>a</td></tr><tr><td>b</td><td>c</td></tr></table>",
         "| a |   |\n|---|---|\n| b | c |"},
    // Below the header a short row is not padded to the widest one: that
    // would cost rows times columns.
    Case{"ShortRowBelowHeaderEndsAtItsLastCell", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
         "| a | b |\n|---|---|\n| c |"},
    // One long cell does not widen every line of its column.
    Case{"PaddingStopsAtFortyCharacters",
         "<table><tr><td>" + std::string(50, 'x') + "</td></tr><tr><td>a</td></tr></table>",
         "|" + std::string(50, 'x') + "|\n|" + std::string(40, '-') + "|\n|" + std::string(19, ' ') + "a" +
             std::string(20, ' ') + "|"},
    Case{"WrappersAndHeaderCells",
         "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>d</td></tr></tbody>"
         "<tfoot><tr><td>f</td></tr></tfoot></table>",
         "| h |\n|---|\n| d |\n| f |"},
    Case{"ParagraphsJoinedWithBreaks", "<table><tr><td><p>one</p><p>two</p></td></tr></table>",
         "|one<br/><br/>two|\n|----------------|"},
    Case{"WidthInCharacters", "<table><tr><td>\xC3\xA9</td></tr></table>", "| \xC3\xA9 |\n|---|"},
    Case{"CellTextEscaped", "<table><tr><td>a_b</td></tr></table>", "|a\\_b|\n|----|"},
    // A pipe in a cell must not split it.
    Case{"PipeInCellEscaped", "<table><tr><td>a|b</td><td>c</td></tr></table>", "|a\\|b| c |\n|----|---|"},
    // A nested table is printed once, inside its cell, not again as outer rows.
    Case{"NestedTablePrintedOnce",
         "<table><tr><td>out</td></tr><tr><td><table><tr><td>in</td></tr></table></td></tr>"
         "<tr><td>last</td></tr></table>",
         "|        out        |\n|-------------------|\n"
         "|\\|in \\|<br/>\\|---\\||\n|       last        |"},
    Case{"TableAfterText", "text<table><tr><td>a</td></tr></table>more", "text\n\n| a |\n|---|\nmore"});

TEST(TableCells, PadTableCell) {
  using downwrite::pad_table_cell;
  EXPECT_EQ(pad_table_cell(std::nullopt, 4), "    ");
  EXPECT_EQ(pad_table_cell("abc", 3), "abc");
  EXPECT_EQ(pad_table_cell("ab", 3), "ab ");
  EXPECT_EQ(pad_table_cell("a", 4), " a  ");
  EXPECT_EQ(pad_table_cell("\xC3\xA9\xC3\xA9", 4), " \xC3\xA9\xC3\xA9 ");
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
