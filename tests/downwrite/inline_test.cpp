#include "support.h"

#include "downwrite/lib.h"

using downwrite_test::Case;

DOWNWRITE_CASES(Styles,
    Case{"SpacesStayOutsideMarkers", "<p>a<b> bold </b>c</p>", "a **bold** c"},
    Case{"ItalicAndStrike", "<i>i</i> <em>e</em> <s>s</s> <del>d</del> <strong>g</strong>",
         "*i* *e* ~~s~~ ~~d~~ **g**"},
    Case{"NestedBoldItalic", "<b><i>x</i></b>", "***x***"},
    Case{"WhitespaceOnlyGetsNoMarkers", "a<b> </b>b", "a b"},
    Case{"AsteriskEscapedInsideMarkers", "<b>a*b</b>", "**a\\*b**"},
    Case{"NoBreakSpaceStaysInside", "<b>&nbsp;x&nbsp;</b>", "**&nbsp;x&nbsp;**"},
    // Punctuation at an edge keeps markers from opening after a letter or
    // closing before one: the tags stay.
    Case{"PunctuationAtAnEdgeBesideALetterKeepsTags",
         "<p>i<s>&gt;</s> a<b>(x)</b>b <i>y.</i>z <b>(w)</b> <em>\"q\"</em>, <b>x.</b><br>v</p>",
         "i<s>></s> a<b>(x)</b>b <i>y.</i>z **(w)** *\"q\"*, **x.**  \nv"},
    // Marks of formatting inside are punctuation at the edge (they would
    // run on with the marks after); what follows is looked for in the
    // formatting and bare spans after, whose leading space stands before
    // their marks.
    Case{"EdgesThroughOtherFormatting",
         "<p>a<b><i>x</i></b>b <b>x.</b><i> y</i> <b>x.</b><span>y</span> <b>x.</b><i>y</i> "
         "<span><b>x.</b></span>y</p>",
         "a<b>*x*</b>b **x.** *y* <b>x.</b>y <b>x.</b>*y* <b>x.</b>y"},
    // Beside a mark a symbol beyond ASCII (U+FFFD, a copyright sign) is no
    // punctuation to Markdown, but Unicode's punctuation (a dash) is.
    Case{"SymbolsBeyondAsciiAreNoPunctuation",
         "<p>\xEF\xBF\xBD<s>&gt;</s> \xC2\xA9<b>(x)</b> \xE2\x80\x94<i>(y)</i></p>",
         "\xEF\xBF\xBD<s>></s> \xC2\xA9<b>(x)</b> \xE2\x80\x94*(y)*"},
    Case{"NestedSameStyleMarkedOnce", "<b>a <strong>b</strong></b> <i>c <b>d</b></i>", "**a b** *c **d***"},
    // Markdown marks no text across blocks: each line's text on its own.
    // A table's rows are marked cell by cell.
    Case{"OverATableEachCell", "<b>Head<table><tr><th>h<th>i<tr><td>c<td></table></b>",
         "**Head**\n\n| **h** | **i** |\n| --- | --- |\n| **c** |  |"},
    Case{"OverBlocksEachLine", "<b>Title<p>para<br>two</p><ul><li>item</ul><pre>x</pre><h3>h</h3></b>",
         "**Title**\n\n**para**  \n**two**\n\n- **item**\n\n```\nx\n```\n\n### **h**"});

// What Markdown cannot say stays HTML in the line; plain "span" and "font"
// say nothing.
DOWNWRITE_CASES(KeptInline,
    Case{"UnderlineAndIns", "<u>u <b>b</b></u> <ins>i</ins>", "<u>u <b>b</b></u> <ins>i</ins>"},
    Case{"TeletypeFontSpan", "<tt>t</tt> <font color='red' face=Arial>f</font> <span style='color: red'>s</span>",
         "<tt>t</tt> <font color=\"red\" face=\"Arial\">f</font> <span style=\"color: red\">s</span>"},
    Case{"PlainSpanAndFont", "<span>s</span> <font>f</font>", "s f"},
    Case{"MarkupInsideSpeltAsReferences", "<u>a_b</u>", "<u>a&#95;b</u>"});

DOWNWRITE_CASES(Anchors,
    Case{"Plain", "<a href='https://e.x/a_b'>t_x</a>", "[t\\_x](https://e.x/a_b)"},
    Case{"EncodedSpaceInAngleBrackets", "<a href='a%20b'>t</a>", "[t](<a b>)"},
    Case{"PercentDecodedUtf8", "<a href='caf%C3%A9%zz'>t</a>", "[t](caf\xC3\xA9%zz)"},
    Case{"NotUtf8GivesEmptyTarget", "<a href='%FF'>t</a>", "[t]()"},
    Case{"WithoutHrefStaysHtml", "<a>t</a>", "<a>t</a>"},
    Case{"LineBreakAndBracketsInTarget", "<a href='a\nb<c>(d'>t]</a>", "[t\\]](<a%0Ab\\<c\\>(d>)"},
    Case{"NameKeptAsHtmlOnce", "<a name='n' href='h'>t <b>b</b></a>", "<a name=\"n\" href=\"h\">t <b>b</b></a>"});

DOWNWRITE_CASES(Codes,
    Case{"InlineKeepsMarkupUnescaped", "<p>use <code>a_b*c</code></p>", "use `a_b*c`"},
    // The marks are longer than any run of backticks inside.
    Case{"InlineBacktickInsideLongerMarks", "<p><code>a`b</code> <code>``x</code> <code> y </code> <code></code>.</p>",
         "``a`b`` ``` ``x ``` `  y  ` ."},
    // A line break would let "- " start a list and end the span early,
    // leaving its unescaped text to be read as Markdown and HTML.
    Case{"SpansSideBySideStayApart", "<p><code>a</code><code>b</code></p>", "`a` `b`"},
    Case{"LineBreakInInlineCodeStaysInTheSpan", "<p><code>x\n- &lt;b&gt;</code></p>", "`x - <b>`"},
    Case{"FenceWithFirstClassWord", "<pre><code class='rust extra'>fn  main()\n  x</code></pre>",
         "```rust\nfn  main()\n  x\n```"},
    Case{"FenceWithoutClass", "<pre><code>x</code></pre>", "```\nx\n```"},
    Case{"FenceWithoutCodeChild", "<pre>x</pre>", "```\nx\n```"},
    // The fence is longer than any run of backticks in the text.
    Case{"BackticksInPreGetALongerFence", "<pre>\n```\ninner\n`````</pre>", "``````\n```\ninner\n`````\n``````"},
    Case{"BacktickInClassIsNoLanguage", "<pre><code class='a`b'>x</code></pre>", "```\nx\n```"},
    Case{"StandsBetweenBlankLines", "a<pre>b</pre>c", "a\n\n```\nb\n```\n\nc"});

DOWNWRITE_CASES(PassThroughHtml,
    Case{"SubSupOnceWithContent", "H<sub>2</sub>O x<sup class='n'>a &amp; <b>b</b></sup>",
         "H<sub>2</sub>O x<sup class=\"n\">a &amp; <b>b</b></sup>"},
    Case{"DetailsAndSummary", "<details open><summary>S_1</summary><p>body</p></details>",
         "<details open=\"\">\n\n<summary>\n\nS\\_1\n\n</summary>\n\nbody\n\n</details>"},
    Case{"CherryPickedAttributeQuoteEscaped", "<details title='a\"b'>x</details>",
         "<details title=\"a&quot;b\">\n\nx\n\n</details>"});
