// The local Markdown dialect of index.md bodies, in one place for both
// directions: fence markers, fence names, placeholder schemes and reserved
// tokens, and the helpers that choose fence lengths. Pull writes with these;
// push reads with them, so the two sides cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::dialect {

// ---------------------------------------------------------------------------
// Namespaces bound to the ac and ri prefixes while a storage body is parsed.
inline constexpr std::string_view kAcNamespace = "urn:velmora-ac";
inline constexpr std::string_view kRiNamespace = "urn:velmora-ri";

// ---------------------------------------------------------------------------
// Reserved tokens that stand for cut-out fragments while a conversion runs.
inline constexpr std::string_view kXmlPlaceholderPrefix = "VELMORA_XML_PLACEHOLDER_";
inline constexpr std::string_view kMacroPlaceholderPrefix = "VELMORA_MACRO_PLACEHOLDER_";
inline constexpr std::string_view kLayoutPlaceholderPrefix = "VELMORA_LAYOUT_PLACEHOLDER_";

std::string xml_placeholder(std::size_t index);     // "VELMORA_XML_PLACEHOLDER_{}"
std::string macro_placeholder(std::size_t index);   // "VELMORA_MACRO_PLACEHOLDER_{}"
std::string layout_placeholder(std::size_t index);  // "VELMORA_LAYOUT_PLACEHOLDER_{}"

// Text put after "VELMORA" in every token of one conversion so that no token
// can be met in its input: empty when the input never holds "VELMORA",
// otherwise one "X" more than the longest run of "X" that follows "VELMORA"
// anywhere in it.
std::string token_salt(std::string_view input);
// `token` ("VELMORA_...") with `salt` after its first seven letters.
std::string salted(std::string_view token, std::string_view salt);

// ---------------------------------------------------------------------------
// Raw storage blocks: "```velmora-storage\n{}\n```". The fence grows beyond
// three backticks when a line of the content itself begins with three or more
// backticks; the closing line is then exactly the longer fence.
inline constexpr std::string_view kStorageFenceTag = "velmora-storage";

// Code and noformat macros: "~~~velmora-code {lang}" / "~~~velmora-noformat",
// closed by "~~~". The fence grows when the body holds a line of tildes only
// (never to four tildes, which close layout sections).
inline constexpr std::string_view kCodeFenceTag = "velmora-code";
inline constexpr std::string_view kNoformatFenceTag = "velmora-noformat";

// Macro fences: ":::velmora-{name}" or ":::velmora-macro {storage name}",
// parameter lines "{}: {}", an optional "---" line before a rich-text body,
// closed by ":::".
inline constexpr std::string_view kMacroFencePrefix = ":::velmora-";
inline constexpr std::string_view kGenericMacroFence = ":::velmora-macro";  // + " " + name
inline constexpr std::string_view kMacroFenceClose = ":::";
inline constexpr std::string_view kMacroBodySeparator = "---";
inline constexpr std::string_view kExpandFence = ":::velmora-expand";
// A macro fence nests in one of its kind with a longer colon run: the
// opening line is that run, then "velmora-{name}", and the closing line is
// exactly the run. Pull writes ":::" where that holds the body, else one
// colon more than the longest run of colons that starts a line of it.

// The colon run of a fence around `body` when ":::" cannot hold it.
std::size_t longer_macro_fence_run(std::string_view body);
// Where `text.find(needle, from)` finds a needle that may start with colons
// (":::velmora-"), found by what follows them: a text of fences nested in
// each other, long colon runs, is not searched colon by colon.
std::size_t find_after_colons(std::string_view text, std::string_view needle, std::size_t from = 0);
// The opening line of a fence of `run` colons, from its ":::velmora-" line
// (`header`, which starts with ":::").
std::string macro_fence_opening(std::string_view header, std::size_t run);
// A macro fence's opening line (leading white space left out): the length
// of its colon run and the line from its last three colons (":::velmora-…").
struct MacroFenceHeader {
  std::size_t run = 3;
  std::string_view header;
};
std::optional<MacroFenceHeader> parse_macro_fence_header(std::string_view line);

// Admonition fences ":::velmora-{name}" for the storage macro of that name.
inline constexpr std::array<std::string_view, 4> kAdmonitionNames = {"info", "note", "tip",
                                                                     "warning"};

// Typed parameter values of generic fences.
inline constexpr std::string_view kTypedPage = "!page";
inline constexpr std::string_view kTypedPageLink = "!page-link";
inline constexpr std::string_view kTypedUser = "!user";
inline constexpr std::string_view kTypedSpace = "!space";
// Key of the unnamed parameter in a typed (generic) parameter map.
inline constexpr std::string_view kDefaultParameterKey = "$default";

// Layout sections; sections with only blank lines between them are one
// layout.
inline constexpr std::string_view kLayoutSectionHeader = "~~~~velmora-layout-section";  // + " " + type
inline constexpr std::string_view kLayoutBreakoutModeKey = "breakout-mode";
inline constexpr std::string_view kLayoutCellSeparator = "--- cell ---";
inline constexpr std::string_view kLayoutClose = "~~~~";
// The cells of a section of that type ("two_equal": 2), or nothing for a
// type the editors do not write.
std::optional<std::size_t> layout_section_cells(std::string_view type);
// How every marker of the dialect starts: push reads a comment that starts
// so as a marker, or refuses it.
inline constexpr std::string_view kMarkerStart = "<!-- velmora-";
// The line right before a section header that starts a layout of its own
// after the layout before it.
inline constexpr std::string_view kLayoutStartMarker = "<!-- velmora-layout -->";

// ---------------------------------------------------------------------------
// Attributes of a layout, its sections and its cells, by their local names
// in the ac namespace (the editors' bookkeeping left out). A section's, but
// its type, stand on its header lines as "{name}: {value}", as
// "breakout-mode" does ("breakout-width: 760"); a cell's after the "---
// cell ---" of its separator line, each as "{name}={value}", the value as
// `marker_value` writes it ("--- cell --- width=50"); the layout's own on
// the marker line before its first section ("<!-- velmora-layout
// width=1200 -->"), which is that marker with words. Names are marker
// attribute names; a value may be empty ("{name}=").
inline constexpr std::string_view kLayoutMarkerOpen = "<!-- velmora-layout";
inline constexpr std::string_view kLayoutMarkerClose = " -->";
using MarkerAttributes = std::vector<std::pair<std::string, std::string>>;
// The words of a cell separator line or a layout marker, "" when a name
// cannot be written as one.
std::string layout_cell_separator(const MarkerAttributes& attributes);
std::string layout_marker(const MarkerAttributes& attributes);
// The attributes of a line that is a cell separator (trailing white space
// left out) or a layout marker; nothing for any other line, a name twice
// among them.
std::optional<MarkerAttributes> parse_layout_cell_separator(std::string_view line);
std::optional<MarkerAttributes> parse_layout_marker(std::string_view line);
// Whether a section's attribute of that local name may stand on a header
// line: a marker attribute name other than "type", which the header says.
bool is_layout_header_key(std::string_view name);

// ---------------------------------------------------------------------------
// A "div" (or "span", "section", "article", "main") of attributes that wraps
// blocks alone: the Markdown of its blocks between a start marker line,
// which names the element and its attributes as a cell separator's words
// do, and the end marker line, blank lines between:
// "<!-- velmora-wrapper div class=content-wrapper -->", the blocks,
// "<!-- velmora-wrapper-end -->". Wrappers nest; a start and its end stand
// among the blocks of one container.
inline constexpr std::string_view kWrapperMarkerOpen = "<!-- velmora-wrapper";
inline constexpr std::string_view kWrapperMarkerClose = " -->";
inline constexpr std::string_view kWrapperEndMarker = "<!-- velmora-wrapper-end -->";
struct WrapperMarker {
  std::string element;
  MarkerAttributes attributes;
  bool operator==(const WrapperMarker&) const = default;
};
bool is_wrapper_element(std::string_view name);
// The start marker line for `m`, or "" when a word cannot be written.
std::string wrapper_marker(const WrapperMarker& m);
// What a start marker line says; nothing for any other line.
std::optional<WrapperMarker> parse_wrapper_marker(std::string_view line);

// The identity of a task, after its text: "<!-- velmora-task 12 -->", with
// its UUID after the ID when it has one, then "in=span" when the body is
// its text in a bare "span", as the Cloud editor writes it.
inline constexpr std::string_view kTaskMarkerOpen = "<!-- velmora-task ";
inline constexpr std::string_view kTaskMarkerClose = " -->";
inline constexpr std::string_view kTaskMarkerInSpan = "in=span";
// On the first task's marker, before "in=span": the list's "ac:task-list-id".
inline constexpr std::string_view kTaskMarkerList = "list=";
struct TaskMarker {
  std::string_view id, uuid, list;  // uuid and list empty when the marker has none
  bool in_span = false;
};
// The words of a task marker, views into `text`; nothing when `text` is no
// task marker or a word is of another form.
std::optional<TaskMarker> parse_task_marker(std::string_view text);
// The line before a pipe table that carries what a pipe table cannot say,
// in this order: "wrapped" for the class the editor adds (any other class
// as "class=" and its words joined by "+"), "layout=" and "width=" for the
// table's data-layout and data-table-width, "attrs=" for its other
// attributes as "{name}:{value}" joined by "," (as the old editor wrote
// "border" and "cellpadding"), "columns" for a column group of
// one bare column per column (or "widths=" and the width of each column,
// joined by ",", empty for a bare one), "head=" for header cells outside
// the first row ("none", "column": the first column alone, "both": the
// first row and the first column), "p" when every cell holds one paragraph,
// "th=" and "td=" for the class of every header or body cell, then the
// cells of a highlight colour, as "{row}.{column}:{colour}" joined by ","
// (counted from 1, the first line of the pipe table being row 1): under
// "colour=" those with the colour alone, under "highlight=" those whose
// class starts with the word "highlight-{colour}"; under "colspan=" and
// "rowspan=" the cells stored with that attribute "1" (no merging), as
// "{row}.{column}" joined by ",", and there too a cell merged with the
// cells after it in its row (below it in its column), as
// "{row}.{column}:{columns}" ("{rows}"), the cells it spans standing as
// empty cells; under "align=" the cells whose one
// paragraph has a text alignment, as "{row}.{column}:{alignment}" (left,
// center, right, justify); under "inline=", in a table marked "p", the
// cells that hold their content without a paragraph (a lone image, a
// no-break space, or paragraphs and a list, which stand in the cell's line
// as their tags around the Markdown of their text), as "{row}.{column}";
// "rows=thead" for the first row in a "thead"
// before the "tbody" of the others, "rows=bare" for rows in no section,
// "rows=head" for one row in a "thead" and no "tbody". After the widths,
// "col-style=no-semicolon" for columns whose style is "width: {}" without
// the final ";", as other tools write it. "style-width=" for the table's
// style "width: {};", after "width=". Before an HTML table, "html" first
// says that a cell whose tags and content stand on one line holds inline
// Markdown there; "p", "inline=" and "align=" then say of those cells, by
// row (from 1, in the order of the table) and by place in the row (from
// 1), what they say of a pipe table's cells. The words of the table's own
// attributes, its columns ("columns={count}" for bare ones, as the table
// states no count of its own) and "rows=" say them of a table whose tags
// stand bare, "<table>" and its rows alone; no other word stands there.
// Values are words of letters, digits and ".", "%", "#", "_", "-".
inline constexpr std::string_view kTableMarkerOpen = "<!-- velmora-table";
inline constexpr std::string_view kTableMarkerWrapped = " wrapped";
inline constexpr std::string_view kTableMarkerColumns = " columns";
inline constexpr std::string_view kTableMarkerClose = " -->";

struct TableMarker {
  std::string table_class;          // the class attribute, words joined by one space
  std::string layout, table_width;  // data-layout, data-table-width
  std::vector<std::pair<std::string, std::string>> attributes;  // any other, by name and value
  bool columns = false;             // bare columns, one per column
  std::vector<std::string> widths;  // else these columns ("" for a bare one)
  std::string head;                 // "", "none", "column" or "both"
  bool paragraphs = false;
  std::string th_class, td_class;
  struct Colour {
    std::size_t row = 0, column = 0;  // from 1
    std::string colour;
    bool with_class = false;  // the class "highlight-{colour}" before the cell's own
    bool operator==(const Colour&) const = default;
  };
  std::vector<Colour> colours;  // row by row
  struct Cell {
    std::size_t row = 0, column = 0;  // from 1
    std::size_t span = 1;             // the columns (rows) the cell spans
    bool operator==(const Cell&) const = default;
  };
  std::vector<Cell> colspan_one, rowspan_one;  // row by row
  struct Alignment {
    std::size_t row = 0, column = 0;  // from 1
    std::string align;                // left, center, right or justify
    bool operator==(const Alignment&) const = default;
  };
  std::vector<Alignment> alignments;  // row by row
  std::vector<Cell> inline_cells;     // with "p", the cells holding no paragraph, row by row
  std::string rows;                   // "", "thead", "bare" or "head": the row sections
  std::string col_style;              // "" or "no-semicolon": how the widths are written
  bool html = false;                  // before an HTML table of one-line cells
  std::string style_width;            // the table's style "width: {};"
  std::size_t column_count = 0;       // with "html", bare columns
  // With "html", whether the marker says more than the table's cells: its
  // attributes, columns or sections, which its tags then leave out.
  bool says_table() const;
  bool operator==(const TableMarker&) const = default;
};
// The facts of a table marker line; nothing when `text` is no table marker
// or holds a word or value of another kind.
std::optional<TableMarker> parse_table_marker(std::string_view text);
// The marker for `m`, or "" when it says nothing or a value cannot be
// written as a marker word.
std::string table_marker(const TableMarker& m);
// The style of a paragraph of that alignment, "text-align: {};", or "" for
// a word that names no alignment.
std::string paragraph_align_style(std::string_view align);
// The style of a column of that width: "width: {};", or as `col_style`
// says.
std::string column_width_style(std::string_view width, std::string_view col_style = {});

// The line before a list for the list's attributes Markdown cannot say, in
// this order: "start=" and its digits (a start the first number cannot
// show), "type=" and one of a, A, i, I, 1, "class=" and its words joined by
// "+", "ids=" and the id of each item joined by "," (empty for an item
// without, as other tools write footnotes), then "p" for a list of one item
// whose text is in a paragraph (which Markdown writes as a tight list), or
// "p=" and the numbers of the items (from 1, joined by ",") whose text is
// in a paragraph in a list whose other items hold bare text:
// "<!-- velmora-list start=1 type=a -->".
inline constexpr std::string_view kListMarkerOpen = "<!-- velmora-list";
inline constexpr std::string_view kListMarkerClose = " -->";
struct ListMarker {
  std::string start, type;
  std::string list_class;  // words joined by one space
  bool paragraphs = false;
  std::vector<std::string> item_ids;  // in item order, "" for none; empty when no item has one
  std::vector<std::size_t> paragraph_items;  // from 1, ascending
  bool operator==(const ListMarker&) const = default;
};
// The facts of a list marker line; nothing when `text` is no list marker or
// holds a word or value of another kind.
std::optional<ListMarker> parse_list_marker(std::string_view text);
// The marker for `m`, or "" when it says nothing or a value cannot be
// written as a marker word.
std::string list_marker(const ListMarker& m);

// The line before a heading for the "id" it was stored with:
// "<!-- velmora-heading id=intro -->", the value as `marker_value` writes it.
inline constexpr std::string_view kHeadingMarkerOpen = "<!-- velmora-heading";
inline constexpr std::string_view kHeadingMarkerClose = " -->";
// The heading's id; nothing when `text` is no heading marker.
std::optional<std::string> parse_heading_marker(std::string_view text);
// The marker for the id, or "" when it would be longer than a marker may be.
std::string heading_marker(std::string_view id);

// The line before a paragraph for its text alignment, the one style the
// editors write on one: "<!-- velmora-paragraph align=center -->".
inline constexpr std::string_view kParagraphMarkerOpen = "<!-- velmora-paragraph";
inline constexpr std::string_view kParagraphMarkerClose = " -->";
// The alignment; nothing when `text` is no paragraph marker.
std::optional<std::string> parse_paragraph_marker(std::string_view text);
// The marker for the alignment, or "" when it is none `paragraph_align_style`
// writes.
std::string paragraph_marker(std::string_view align);

// The line before a macro fence for what the fence does not say of its
// macro: "legacy" or "structured" when it was stored in the other element
// than the one push writes for the fence ("ac:macro", "ac:structured-macro"),
// "layout=" and a word for the editor's "data-layout" on it:
// "<!-- velmora-macro structured layout=default -->".
inline constexpr std::string_view kMacroMarkerLegacy = "<!-- velmora-macro legacy -->";
inline constexpr std::string_view kMacroMarkerStructured = "<!-- velmora-macro structured -->";
struct MacroMarker {
  std::optional<bool> legacy;  // the element, where it is not the fence's own
  std::string layout;          // "data-layout", or empty
  bool operator==(const MacroMarker&) const = default;
};
// The words of a macro marker line; nothing for any other line.
std::optional<MacroMarker> parse_macro_marker(std::string_view line);
// The marker line for `m` (no line end), or "" when it says nothing.
std::string macro_marker(const MacroMarker& m);
// Among a fence's parameter lines, a line that is one XML comment as the
// macro stored it, "<!--...-->": the comment stands there among the
// parameters, after those of the lines above it (and of the fence line)
// and before those of the lines below it.
bool is_parameter_comment(std::string_view line);

// A name or value a marker word may hold (a layout, an attribute name):
// lower-case letters and digits, joined by single "-".
bool is_marker_word(std::string_view word);
// A marker word that names an attribute: one that starts with a letter, as
// an XML name must ("1class" is none, and push could not write it).
bool is_marker_attribute_name(std::string_view word);

// Right after a link (or a relative link in a macro's page parameter), how
// its storage link is written where the link alone does not say it:
// "<!-- velmora-link rich space-key -->". "plain": a plain
// body although the label is the one a link without body shows; "rich": a
// rich body although the label is text alone; "space-key": the target's
// space key although it is the page's own space; "content-id": the target
// named by its content ID; "posting-day=" and the day (as `marker_value`
// writes it): the target is a blog post of that day, named by title; "url":
// a storage link to the address rather than an HTML link; "card-" and a
// word: the link's card appearance; "card-layout=" and "card-width=" and a
// value: an HTML smart link's layout and width (an embedded card's);
// "href=" and
// an address: the HTML link's own address, which a relative link to a pulled
// page stands for (percent-encoded where it would end the word or the
// comment).
inline constexpr std::string_view kLinkMarkerOpen = "<!-- velmora-link";
inline constexpr std::string_view kLinkMarkerClose = " -->";
inline constexpr std::string_view kLinkPlainBody = "plain";
inline constexpr std::string_view kLinkRichBody = "rich";
inline constexpr std::string_view kLinkSpaceKey = "space-key";
inline constexpr std::string_view kLinkContentId = "content-id";
inline constexpr std::string_view kLinkUrl = "url";
inline constexpr std::string_view kLinkCardPrefix = "card-";
inline constexpr std::string_view kLinkHrefPrefix = "href=";
inline constexpr std::string_view kLinkPostingDayPrefix = "posting-day=";
inline constexpr std::string_view kLinkCardLayoutPrefix = "card-layout=";
inline constexpr std::string_view kLinkCardWidthPrefix = "card-width=";

// The words of a link marker, in the order written; nothing when `text` is
// no link marker or holds a word of another kind.
struct LinkMarker {
  bool plain = false, rich = false, url = false, space_key = false, content_id = false;
  std::string posting_day;  // a blog post's, or empty
  std::string card;         // the card appearance, or empty
  std::string card_layout, card_width;  // an HTML smart link's, or empty
  std::string href;         // the HTML link's address, or empty
  bool operator==(const LinkMarker&) const = default;
};
std::optional<LinkMarker> parse_link_marker(std::string_view text);
// The marker for `m`, or "" when it says nothing.
std::string link_marker(const LinkMarker& m);

// An anchor macro inside a line of text, where it stood:
// "<!-- velmora-anchor {name} -->", the name as `marker_value` writes it.
// After a link (and its link marker), an inline comment around that link
// alone: "<!-- velmora-comment ref=abc -->", the ref as `marker_value`
// writes it.
inline constexpr std::string_view kCommentMarkerOpen = "<!-- velmora-comment ref=";
inline constexpr std::string_view kCommentMarkerClose = " -->";
// The marker for `ref`, or "" when it would be longer than a marker may be.
std::string comment_marker(std::string_view ref);
// Before what an inline comment holds, where that is more than one link:
// "<!-- velmora-comment-start ref=abc -->"; the comment marker after it
// ends the comment.
inline constexpr std::string_view kCommentStartMarkerOpen = "<!-- velmora-comment-start ref=";
std::string comment_start_marker(std::string_view ref);
std::optional<std::string> parse_comment_start_marker(std::string_view text);
// The comment's ref; nothing when `text` is no comment marker.
std::optional<std::string> parse_comment_marker(std::string_view text);
// Between strikethrough's "~~" and a letter or digit beside it, where the
// marker next to a character reference of the text's edge white space
// could not open or close: "~~old&#32;~~<!-- velmora-join -->new". Push
// drops it.
inline constexpr std::string_view kJoinMarker = "<!-- velmora-join -->";
inline constexpr std::string_view kAnchorMarkerOpen = "<!-- velmora-anchor ";
inline constexpr std::string_view kAnchorMarkerClose = " -->";

// Right after an image, what a Markdown image cannot say about a storage
// image: "url" for a storage image of an address (the Markdown image alone
// is the HTML one), "space-key" and "content-id" for another page's
// attachment whose page is named with the page's own space key or by its
// content ID (as in the link marker), "caption" where the Markdown image's
// title is the image's caption of one paragraph of text, or "rich-caption"
// where it is one of a paragraph of formatted text, its inline Markdown
// (the image's own title then among the attributes), then
// "{attribute}={value}" for each of its attributes but the alternative text
// and the title the Markdown image carries (the editor's original size, its
// "original-width" and "original-height", once as "original={width}x{height}"
// where the first of them stands), and, where no title can hold the caption,
// "caption={text}" or "rich-caption={markdown}" (as older trees hold every
// caption): "<!-- velmora-image caption width=400 align=center
// original=800x600 -->". The marker is as long as its words.
inline constexpr std::string_view kImageMarkerOpen = "<!-- velmora-image";
inline constexpr std::string_view kImageMarkerClose = " -->";
inline constexpr std::string_view kImageMarkerUrl = "url";
inline constexpr std::string_view kImageMarkerCaption = "caption";
inline constexpr std::string_view kImageMarkerRichCaption = "rich-caption";
inline constexpr std::string_view kImageMarkerOriginal = "original";
inline constexpr std::string_view kOriginalWidth = "original-width";
inline constexpr std::string_view kOriginalHeight = "original-height";

// The line before a paragraph whose content stood outside any block (text
// or an image at the top of a body): push writes the content without "p".
inline constexpr std::string_view kUnwrappedMarker = "<!-- velmora-unwrapped -->";

// One-line markers hold at most this many bytes; with a longer one the
// construct keeps its markup.
inline constexpr std::size_t kMaxMarkerBytes = 200;

// A value inside a marker: every byte as it is but white space, controls,
// "%", "|" (which would split a table cell), "<", ">", "\"", "=" and a "-"
// after a "-" (which would end the comment), which are percent-encoded. `parse_marker_value` reverses it;
// nothing for an empty value.
std::string marker_value(std::string_view value);
std::optional<std::string> parse_marker_value(std::string_view word);

// The words of an image marker, in the order written; nothing when `text`
// is no image marker.
struct ImageMarker {
  bool url = false;
  bool space_key = false, content_id = false;  // of the attachment's page
  std::vector<std::pair<std::string, std::string>> attributes;  // local names and values
  std::optional<std::string> caption;
  bool rich_caption = false;  // the caption is inline Markdown, not text
  // The Markdown image's title is the caption, which `caption` does not hold.
  bool caption_in_title = false;
  // The editor's marks (a border) after the caption, each its attributes as
  // "mark=key:border,size:2": names are marker words, values hold neither
  // "," nor ":".
  std::vector<std::vector<std::pair<std::string, std::string>>> marks;
};
inline constexpr std::string_view kImageMarkerMark = "mark";
std::optional<ImageMarker> parse_image_marker(std::string_view text);
std::string image_marker(const ImageMarker& m);

// Attachment paths inside a page directory.
inline constexpr std::string_view kAttachmentsPrefix = "attachments/";

// An attachment's file name as a link's path names it: push splits a link at
// its "#" and percent-decodes its path, so "%" and "#" are percent-encoded.
std::string attachment_link_name(std::string_view file_name);

// ---------------------------------------------------------------------------
// Placeholder link targets.
inline constexpr std::string_view kPageScheme = "velmora-page";
inline constexpr std::string_view kPageHost = "page";
inline constexpr std::string_view kUserScheme = "velmora-user";
inline constexpr std::string_view kUserHost = "user";
inline constexpr std::string_view kStatusScheme = "velmora-status";
inline constexpr std::string_view kStatusHost = "status";
inline constexpr std::string_view kEmoticonScheme = "velmora-emoticon";
inline constexpr std::string_view kEmoticonHost = "emoticon";
inline constexpr std::string_view kTimeScheme = "velmora-time";
inline constexpr std::string_view kTimeHost = "time";
inline constexpr std::string_view kInstructionScheme = "velmora-instruction";
inline constexpr std::string_view kInstructionHost = "instruction";
inline constexpr std::string_view kCommentScheme = "velmora-comment";
inline constexpr std::string_view kCommentHost = "comment";
inline constexpr std::string_view kColourScheme = "velmora-colour";
inline constexpr std::string_view kColourHost = "colour";
// The style of a span of text in one colour, "color: {};", the one the
// editors write on a span.
std::string colour_style(std::string_view colour);
inline constexpr std::string_view kMacroScheme = "velmora-macro";
inline constexpr std::string_view kMacroHost = "macro";

// ---------------------------------------------------------------------------
// The named macro fences, one entry for all both directions know of each:
// the storage macro it stands for on push, the storage names pull writes as
// it (with their parameters as they are, or by a reader of their own), the
// body push reads, and whether push writes its parameters back as text, so
// that pull keeps the fence without pushing it to check.
inline constexpr std::string_view kNoParameter = "\x01";  // no parameter has this name
// How pull reads a storage macro into an entry's fence: under one of its
// `plain_names`, with its parameters as they are; under one of its
// `read_names`, by the reader of its own named here.
enum class FenceReader {
  Plain,             // `plain_names`, parameters as they are
  Bare,              // only a macro with no parameters or body; others take the generic fence
  FirstWins,         // parameters as they are, the first `read_key` of several kept
  DefaultParameter,  // the unnamed parameter read as `read_key`
  AttachmentViewer,  // the viewed attachment and its page
  IncludePage,
  ExcerptInclude,
  PageTree,
  PageTreeSearch,
  RichBody,     // parameters, then the rich-text body as Markdown
  GenericBody,  // the generic fence's body under this fence's name
};
// What push reads between a fence's header and its close.
enum class FenceBody {
  Parameters,  // parameter lines alone
  RichText,    // parameter lines, then the body as Markdown
  Generic,     // as the generic fence reads it
};
struct NamedFence {
  std::string_view fence;    // after ":::velmora-"
  std::string_view storage;  // the storage macro name written on push
  // Storage macro names pull writes as this fence, parameters as they are.
  std::array<std::string_view, 2> plain_names = {};
  // Push writes every parameter back as text, but for the one that holds a
  // page link ("" for the unnamed one) and the one that holds an
  // attachment, and for the fence key that takes another parameter's place.
  bool text_writer = false;
  std::string_view page_link = kNoParameter;
  std::string_view attachment = kNoParameter;
  std::string_view moved = kNoParameter;
  bool required = false;  // the link or attachment must be there
  // Storage macro names pull writes as this fence by a reader of their own
  // (any but Plain), and the parameter that reader names.
  FenceReader reader = FenceReader::Plain;
  std::array<std::string_view, 2> read_names = {};
  std::string_view read_key = {};
  FenceBody body = FenceBody::Parameters;  // what push reads
};
inline constexpr auto kNamedFences = std::to_array<NamedFence>({
    {.fence = "anchor", .storage = "anchor", .text_writer = true, .moved = "name", .reader = FenceReader::DefaultParameter, .read_names = {"anchor"}, .read_key = "name"},
    {.fence = "attachments", .storage = "attachments", .plain_names = {"attachments"}, .text_writer = true},
    {.fence = "blog-posts", .storage = "blog-posts", .plain_names = {"blogposts", "blog-posts"}},
    {.fence = "change-history", .storage = "change-history", .reader = FenceReader::Bare, .read_names = {"change-history"}},
    {.fence = "children", .storage = "children", .plain_names = {"children"}, .text_writer = true, .page_link = "page"},
    {.fence = "content-by-label", .storage = "contentbylabel", .plain_names = {"contentbylabel"}, .text_writer = true},
    {.fence = "content-by-user", .storage = "content-by-user", .reader = FenceReader::DefaultParameter, .read_names = {"contentbyuser", "content-by-user"}, .read_key = "user"},
    {.fence = "content-properties", .storage = "details", .text_writer = true, .reader = FenceReader::RichBody, .read_names = {"details", "content-properties"}, .body = FenceBody::RichText},
    {.fence = "content-properties-report", .storage = "detailssummary", .plain_names = {"detailssummary", "content-properties-report"}, .text_writer = true},
    {.fence = "content-report-table", .storage = "content-report-table", .plain_names = {"content-report-table"}},
    {.fence = "contributors", .storage = "contributors", .plain_names = {"contributors"}},
    {.fence = "contributors-summary", .storage = "contributors-summary", .plain_names = {"contributors-summary"}},
    {.fence = "excerpt", .storage = "excerpt", .text_writer = true, .reader = FenceReader::RichBody, .read_names = {"excerpt"}, .body = FenceBody::RichText},
    {.fence = "excerpt-include", .storage = "excerpt-include", .reader = FenceReader::ExcerptInclude, .read_names = {"excerpt-include"}},
    {.fence = "favorite-pages", .storage = "favpages", .reader = FenceReader::Bare, .read_names = {"favpages"}},
    {.fence = "gallery", .storage = "gallery", .plain_names = {"gallery"}, .text_writer = true},
    {.fence = "include-page", .storage = "include", .text_writer = true, .page_link = "", .moved = "page", .required = true, .reader = FenceReader::IncludePage, .read_names = {"include", "include-page"}},
    {.fence = "labels-list", .storage = "listlabels", .reader = FenceReader::FirstWins, .read_names = {"listlabels", "labels-list"}, .read_key = "spaceKey"},
    {.fence = "livesearch", .storage = "livesearch", .reader = FenceReader::FirstWins, .read_names = {"livesearch"}, .read_key = "spaceKey"},
    {.fence = "navmap", .storage = "navmap", .text_writer = true, .reader = FenceReader::GenericBody, .read_names = {"navmap"}, .body = FenceBody::Generic},
    {.fence = "network", .storage = "network", .reader = FenceReader::DefaultParameter, .read_names = {"network"}, .read_key = "mode"},
    {.fence = "page-index", .storage = "page-index", .reader = FenceReader::Bare, .read_names = {"page-index"}},
    {.fence = "page-tree", .storage = "pagetree", .text_writer = true, .page_link = "root", .reader = FenceReader::PageTree, .read_names = {"pagetree"}},
    {.fence = "page-tree-search", .storage = "pagetreesearch", .reader = FenceReader::PageTreeSearch, .read_names = {"pagetreesearch"}},
    {.fence = "popular-labels", .storage = "popular-labels", .reader = FenceReader::FirstWins, .read_names = {"popular-labels"}, .read_key = "spaceKey"},
    {.fence = "profile", .storage = "profile", .plain_names = {"profile"}},
    {.fence = "recently-updated", .storage = "recently-updated", .reader = FenceReader::FirstWins, .read_names = {"recentlyupdated", "recently-updated"}, .read_key = "spaces"},
    {.fence = "recently-updated-dashboard", .storage = "recently-updated-dashboard", .plain_names = {"recentlyupdated-dashboard", "recently-updated-dashboard"}},
    {.fence = "recently-used-labels", .storage = "recently-used-labels", .plain_names = {"recently-used-labels"}, .text_writer = true},
    {.fence = "related-labels", .storage = "related-labels", .plain_names = {"related-labels"}, .text_writer = true},
    {.fence = "search", .storage = "search", .text_writer = true, .reader = FenceReader::GenericBody, .read_names = {"search"}, .body = FenceBody::Generic},
    {.fence = "space-attachments", .storage = "space-attachments", .plain_names = {"space-attachments"}},
    {.fence = "space-details", .storage = "space-details", .plain_names = {"space-details"}, .text_writer = true},
    {.fence = "spaces-list", .storage = "spaces", .text_writer = true, .moved = "scope", .reader = FenceReader::DefaultParameter, .read_names = {"spaces"}, .read_key = "scope"},
    {.fence = "status-list", .storage = "status-list", .plain_names = {"status-list"}},
    {.fence = "task-report", .storage = "tasks-report-macro", .plain_names = {"task-report", "tasks-report-macro"}, .text_writer = true},
    {.fence = "toc", .storage = "toc", .plain_names = {"toc"}, .text_writer = true},
    {.fence = "toc-zone", .storage = "toc-zone", .text_writer = true, .reader = FenceReader::RichBody, .read_names = {"toc-zone"}, .body = FenceBody::RichText},
    {.fence = "view-doc", .storage = "viewdoc", .text_writer = true, .page_link = "page", .attachment = "name", .moved = "attachment", .required = true, .reader = FenceReader::AttachmentViewer, .read_names = {"viewdoc"}},
    {.fence = "view-file", .storage = "view-file", .text_writer = true, .page_link = "page", .attachment = "name", .moved = "attachment", .required = true, .reader = FenceReader::AttachmentViewer, .read_names = {"view-file"}},
    {.fence = "view-ppt", .storage = "viewppt", .text_writer = true, .page_link = "page", .attachment = "name", .moved = "attachment", .required = true, .reader = FenceReader::AttachmentViewer, .read_names = {"viewppt"}},
    {.fence = "view-xls", .storage = "viewxls", .text_writer = true, .page_link = "page", .attachment = "name", .moved = "attachment", .required = true, .reader = FenceReader::AttachmentViewer, .read_names = {"viewxls"}},
});

// Whether push writes the macro of the named fence (after ":::velmora-") as
// the legacy "ac:macro" element, as pages written in Markdown get it: the
// page-properties fences always, the change-history, favourite-pages and
// page-index fences when they have no parameter lines.
bool fence_writes_legacy_macro(std::string_view fence_name, bool has_parameters);

// The entry of a fence name, or nothing when it names no named fence.
const NamedFence* find_named_fence(std::string_view fence_name);
// The entry pull reads a storage macro name into (one of its `plain_names`
// or `read_names`), or nothing.
const NamedFence* find_fence_reading(std::string_view macro_name);
bool is_admonition_name(std::string_view name);

// ---------------------------------------------------------------------------
// Fence lengths. Pull picks a fence that no line of the content can close;
// push reads the opening fence's length and closes at the matching line.

// Length of the run of `marker` characters at the start of `line`.
std::size_t leading_run(std::string_view line, char marker);

// The line without the block-quote markers (with `quotes`) and list markers
// ("- ", "1. ") in front of it, and their spaces: where a block of the
// line's innermost container starts.
std::string_view strip_containers(std::string_view line, bool quotes);

// A fence of `marker` that no line of `content` begins with: `minimum`
// markers, or one more than the longest run of markers that starts a line of
// the content (after up to three spaces). With `avoid_four`, a length of four
// becomes five (four tildes close a layout section).
std::string fence_for(std::string_view content, char marker, std::size_t minimum = 3,
                      bool avoid_four = false);

// "```velmora-storage\n{}\n```" with a fence long enough for the content.
// The markup with every line end ("\r\n", a lone "\r") as one "\n", as XML
// reads it.
std::string xml_line_ends(std::string_view source);
std::string raw_storage_block(std::string_view xml);

// An inline code span holding `code` literally: the backtick fence is longer
// than every backtick run inside, with one space of padding where the code
// begins or ends with a backtick. The empty code gives "``".
std::string code_span(std::string_view code);

// Whether `text` is a date as the editor's date element holds one:
// "YYYY-MM-DD", a month of 01 to 12 and a day of 01 to 31.
bool is_date(std::string_view text);

// Whether a task ID or UUID can stand in the task marker as it is: letters,
// digits, "_", "." and single "-" inside, nothing that could end the comment.
bool is_task_marker_word(std::string_view word);

// Whether a task's text holds list or item tags, which would cut the item
// apart: push makes no task of such text, so pull keeps its list storage.
bool task_text_holds_list_tags(std::string_view text);

// "@self", "@all" and the like, or "*": a choice of spaces that macros keep
// as text, not as a reference to a space of that key.
bool is_special_space_value(std::string_view value);

// Whether `name` (after "velmora-") names a fence of `marker` (":", "~" or
// "`"): "info", "macro", "code", "layout-section", "storage", ….
bool is_fence_name(char marker, std::string_view name);

// Whether `line` is a fence of the dialect whose opening line and closing
// run stand on one line, as a formatter that reflows text joins them
// (":::velmora-toc :::", "~~~velmora-code sh ~~~", "```velmora-storage <p/>
// ```"): the opening run of ":", "~" or "`", "velmora-" and the name of a
// fence of that marker, a blank, and a line that ends in a run of three or
// more of the marker. Neither direction reads such a line as a fence; push
// refuses it, and pull writes no fence line of that form.
bool is_collapsed_fence(std::string_view line);

// Opening line of a fenced block: `marker` repeated `length` times (at least
// three), then the info text. Returns nothing when the line is no fence line.
struct FenceOpening {
  char marker = '`';
  std::size_t length = 0;
  std::string_view info;  // the rest of the line after the markers
};
std::optional<FenceOpening> parse_fence_opening(std::string_view line);

// True when `line` closes a fence opened by `opening`: exactly `length`
// markers, followed only by spaces or tabs.
bool closes_fence(std::string_view line, const FenceOpening& opening);

}  // namespace velmora::dialect
