// The storage walker of the pull direction, shared by its converters.
// No result (an empty optional) means that the node has no Markdown form; the
// nearest block converter's caller then keeps the node's storage unchanged.
#pragma once

#include "markdown/placeholders.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/storage_xml.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::pull {

using storage::NodeRef;
using Source = std::string_view;
using MaybeText = std::optional<std::string>;
// Macro parameters ordered by the bytes of their names.
using ParameterMap = std::map<std::string, std::string>;

// --- node queries ---------------------------------------------------------
bool is_ac(NodeRef node, std::string_view local);
bool is_ri(NodeRef node, std::string_view local);
bool is_storage_element(NodeRef node);
bool contains_storage_element(NodeRef node);
bool is_inline_element(NodeRef node);
bool has_block_child(NodeRef node);
// Elements a browser lays out as blocks: white space beside them shows
// nothing, so such an element may stand in a block of its own.
bool shown_as_block(NodeRef node);
// A span a browser shows as the blocks it holds, which pull writes as
// blocks too.
bool span_of_blocks(NodeRef span);
bool is_link_or_image(NodeRef node);
// A node whose only child is one text node (or which has no child).
bool holds_only_text(NodeRef node);
// Whether the node lies inside a link (ac:link or <a>): a link or the tags
// kept around inline content would then end or nest in the outer link.
bool inside_link(NodeRef node);
// Whether the element has an attribute other than the editor's "local-id".
bool has_kept_attributes(NodeRef node);
NodeRef find_child_element(NodeRef node, std::string_view ns, std::string_view local);
NodeRef find_parameter(NodeRef macro, std::string_view name);
std::string_view node_source(NodeRef node, Source source);
std::string inner_source(NodeRef node, Source source);
// The Markdown of an element's content, as storage_to_markdown gives it for
// that content alone, converted from the tree already parsed.
std::string parsed_body_markdown(NodeRef body, Source source);
// Exactly what storage_to_markdown gives for the element's content alone,
// from the tree already parsed where that reads the same.
std::string nested_body_markdown(NodeRef body, Source source);
// The trimmed source of a parsed body's children, or nothing when they do
// not lie end to end (then its Markdown comes from parsing it again).
std::optional<std::string_view> parsed_body_source(NodeRef body, Source source);
// The most Markdown a body of this many bytes converts to; past it the body
// travels whole as storage.
std::size_t growth_bound(std::size_t source_size);
bool within_growth_bound(std::size_t markdown_size, std::string_view trimmed);
void collect_source_text(NodeRef first_child, Source source, std::string& out);
// The text of the node's first child when that is a text node, else empty.
std::string_view element_text(NodeRef node);
std::vector<NodeRef> find_storage_elements(NodeRef node,
                                           const std::function<bool(NodeRef)>& test);
// Whether every node below `node` is text or an element `allowed` takes.
bool only_text_and_elements_below(NodeRef node, const std::function<bool(NodeRef)>& allowed);
std::vector<std::string> table_separator_row(const std::vector<std::string>& header_cells);
std::string quote_lines(std::string_view text);
std::string raw_storage_block(NodeRef node, Source source);
// Whether the conversion running on this thread keeps the element as its
// own storage, since its Markdown was found not to come back.
bool kept_as_storage(NodeRef node, Source source);
// Whether it keeps an element inside the node so.
bool holds_kept(NodeRef node, Source source);
// The content of an element kept as its own storage, as a raw storage block.
std::string kept_content_block(NodeRef node, Source source);

// Escapes the start of every line of a block of inline Markdown that would
// otherwise open a heading, a quote, a list, a thematic break or a table.
// Whether a line of the text starts with markup that opens a CommonMark
// HTML block (a block-level tag, a comment, a declaration or an
// instruction), which would end the paragraph or item around it.
bool line_opens_html_block(std::string_view text);
// Whether the first line is one tag and nothing else, which CommonMark reads
// as the start of an HTML block, not of a paragraph, where no paragraph
// goes on before it.
bool starts_with_lone_tag(std::string_view text);
std::string escape_line_starts(std::string_view text);
// The same for the trimmed text of `text`, written in `text` itself.
std::string escape_trimmed_line_starts(std::string text);
// Whether the text is blank once every hard break kept as "<br />" is taken
// out.
bool blank_but_breaks(std::string_view text);
// The blocks joined by blank lines. A list right after a list of the same
// kind takes the other marker ("*" or ")"), since CommonMark would read the
// two as one list.
std::string join_blocks(std::vector<std::string>& blocks);

// --- blocks and inlines ---------------------------------------------------
MaybeText convert_block_node(NodeRef node, Source source);
// The Markdown of the node's children as blocks; `holds_block`, if given, is
// set when a child is a block element.
std::string convert_block_children(NodeRef node, Source source, bool* holds_block = nullptr);
// The children as blocks, or none when no child is a block element.
MaybeText convert_child_blocks(NodeRef node, Source source);
MaybeText convert_inline_nodes(NodeRef node, Source source);
MaybeText convert_inline_children(NodeRef node, Source source);
// The siblings from `first` up to `stop` (or the last one) as inline content.
MaybeText convert_inline_run(NodeRef first, NodeRef stop, Source source);
// A comment among inline content, as written; nothing when CommonMark
// would not read it back as one.
MaybeText convert_inline_comment(NodeRef comment, Source source);
// The node's markup as written, the text between its tags spelt so that
// CommonMark reads it back to the same characters; nothing when it would
// not come back as written.
MaybeText raw_inline(NodeRef node, Source source);
// Appends a converted inline piece, one space where both sides bring one.
void append_inline(std::string& out, std::string_view piece);
// Appends a text node's text as inline Markdown, without the space that
// would open the line after a hard break.
void append_inline_text(std::string& out, std::string_view text);
// Appends a text node as append_inline_text does; false, appending
// nothing, where a CDATA section in it holds white space Markdown text would
// collapse.
bool append_text_node(std::string& out, NodeRef text_node, Source source);
// A hard break with nothing before or after it on its line has no Markdown
// form: trimmed away at the edge of a block, and a blank line between two
// breaks ends the paragraph. Such a break is written "<br />".
std::string keep_edge_breaks(std::string text);
MaybeText wrap_with_marker(std::string_view marker, std::string_view converted);

// --- lists, layouts, links ------------------------------------------------
MaybeText convert_list(NodeRef list, Source source, std::size_t indent, bool ordered);
// The cells of a table's rows, in its sections or in none, in order.
std::vector<NodeRef> table_cells(NodeRef table);
// Whether a table cell holds blocks alone, which an HTML table's cell
// writes as Markdown blocks.
bool holds_only_blocks(NodeRef cell);
MaybeText convert_task_list(NodeRef list, Source source);
MaybeText convert_layout(NodeRef layout, Source source);
MaybeText convert_link(NodeRef link, Source source);
MaybeText convert_status_macro(NodeRef macro);
// Any other macro of text parameters and no body in a line of text as a
// placeholder link.
MaybeText convert_inline_macro(NodeRef macro);
// Whether a macro is other than a status lozenge or an anchor, which a list
// item then holds as its fence rather than in its line of text.
bool has_block_fence_form(NodeRef macro);
MaybeText convert_image(NodeRef image, Source source);
// An anchor macro in a line of text as its marker.
MaybeText convert_anchor_macro(NodeRef macro);
// An emoticon and a "time" element as placeholder links.
MaybeText convert_emoticon(NodeRef emoticon);
MaybeText convert_time(NodeRef time);
// The editor's instruction text and the text of an inline comment as
// placeholder links.
MaybeText convert_instruction(NodeRef placeholder);
MaybeText convert_comment_marker(NodeRef marker, Source source);
// The target for another page's attachment of the conversion running on this
// thread, or null.
const PageAttachmentTarget* other_page_attachment_target();
// The local target for an HTML link's address of the conversion running on
// this thread, or null.
const PageUrlTarget* page_url_target();

// --- macros -----------------------------------------------------------------
MaybeText convert_structured_macro(NodeRef macro, Source source);
MaybeText convert_expand_macro(NodeRef macro, Source source);
// The macro as a fence (a macro, code or noformat fence, with the marker line
// of its element when it has one) that a list item can hold indented; nothing
// when it converts to anything else.
MaybeText convert_block_fence(NodeRef macro, Source source);
// Parameters that are text push writes back as it is: no element in them, and
// no text that reads as a user reference.
bool text_parameters(NodeRef macro);
// Whether the fences have a place for all the macro holds: its name, its
// parameters by name, one body and white space between them; no other
// attribute and no other child.
// `with_layout`: an editor's "data-layout" on the macro, which the macro
// marker line carries, fits too; `with_comments`: comments between its
// children, which the fences' comment lines may carry.
bool macro_fits_fence(NodeRef macro, bool with_layout = false, bool with_comments = false);
ParameterMap read_macro_parameters(NodeRef macro);
std::string macro_parameter_value(NodeRef parameter);
// True when a parameter of the macro names another page's (or post's)
// attachment, which a parameter value, the file name alone, cannot carry.
bool names_another_pages_attachment(NodeRef macro);
std::optional<ParameterMap> typed_macro_parameters(NodeRef macro);
// An attribute in the ri namespace, or nothing.
std::optional<std::string> ri_attr_or_none(NodeRef node, std::string_view local);
// The placeholder of an ri:page or ri:user element, from its attributes.
PagePlaceholder page_placeholder_from_element(NodeRef page);
UserPlaceholder user_placeholder_from_element(NodeRef user);
PagePlaceholder parse_page_reference(std::string_view text);
std::optional<std::string_view> parse_page_resource_identifier(std::string_view text);
std::optional<PagePlaceholder> parse_page_resource_placeholder(std::string_view text);
std::vector<std::string> user_reference_urls(NodeRef node);
std::vector<std::string> space_reference_keys(NodeRef node);

}  // namespace velmora::pull

namespace velmora::pull {
// "[label](target)" and "![alt](target)", the target in angle brackets when
// it holds spaces, parentheses or angle brackets; with a title (not empty,
// as `markdown_title` writes it), "[label](target "title")".
std::string markdown_link(std::string_view label, std::string_view target, std::string_view title = {});
// `title` as a link's or image's title reads it back: in quotes, "\\", "\""
// and a reference's "&" escaped. Nothing for one holding a line break or a
// tab, which would read back otherwise, as would an empty one (no title).
std::optional<std::string> markdown_title(std::string_view title);
// Escaped text as a link label: without the escapes of "://" and "www.".
std::string without_autolink_escapes(std::string escaped);
// White space as character references ("&#32;", "&nbsp;"), which stay
// inside markers and labels that would drop the characters themselves.
std::string space_references(std::string_view spaces);
// `label`, the Markdown of a link's body `body` without the white space at
// its edges, with that white space as references, which push writes back
// as the characters: it is the body's own, whether or not it shows.
// Nothing where a line break stands there, which would not come back as it
// was.
std::optional<std::string> with_edge_spaces(std::string_view body, std::string_view label);
// The body with the "v" of every HTML link's address in a placeholder
// scheme ("velmora-page://", "velmora-user://", "velmora-status://")
// written "&#118;": the same link, which push, reading such addresses as the
// storage links Markdown links stand for, leaves as it is wherever pull
// copies the link's markup. Likewise the first character of every HTML
// link's or image's address that apply could read as a link into the
// pulled tree (`may_name_tree_target`) as a reference, which apply leaves
// as written. CDATA sections, comments and instructions stay as written.
// Nothing when no address is spelt.
std::optional<std::string> spell_held_addresses(std::string_view storage);
std::string markdown_image(std::string_view alt, std::string_view target, std::string_view title = {});
// A reference to a footnote as push writes it, "[^label]", where the body
// holds its note among the footnotes `convert_footnotes` writes.
MaybeText convert_footnote_reference(NodeRef sup, Source source);
// The footnotes as push writes them, "[^label]: text" a note, each on a
// line of its own, its later blocks indented under it.
MaybeText convert_footnotes(NodeRef section, Source source);
// Where the last of `body`'s blocks (`blocks`, as written) are footnotes
// written as notes but a reference to one is not "[^label]" in the blocks
// before (kept as storage with its paragraph, say), push would drop the
// notes: they are kept as storage then. True when the blocks before hold
// references as "[^label]" still, which push would read as text without
// their notes: the body is to be written again under `ReferencesAsMarkup`.
bool keep_notes_without_references(NodeRef body, Source source, std::vector<std::string>& blocks);
// While one lives, on its thread, footnote references keep their markup.
struct ReferencesAsMarkup {
  ReferencesAsMarkup();
  ~ReferencesAsMarkup();
  ReferencesAsMarkup(const ReferencesAsMarkup&) = delete;
  ReferencesAsMarkup& operator=(const ReferencesAsMarkup&) = delete;

 private:
  bool before_;
};
// The Markdown of a quote's blocks (`inner`, of `quote`) with a GitHub
// alert's first line as people write it: "[!NOTE]" unescaped, alone on its
// line where the quote's text has a line break after it.
std::string with_alert_line(NodeRef quote, std::string inner);
}  // namespace velmora::pull
