// Macro dispatch on pull: one golden case per rule of the dispatch table.
#include "markdown/pull/storage_to_markdown.h"

#include <gtest/gtest.h>

#include <string>

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::pull_macros_test {
namespace {

struct Case {
  const char* name;
  const char* storage;
  const char* markdown;
};

class Macro : public ::testing::TestWithParam<Case> {};

TEST_P(Macro, Converts) {
  EXPECT_EQ(storage_to_markdown(GetParam().storage), GetParam().markdown) << GetParam().storage;
}

#define M(name, inner) "<ac:structured-macro ac:name=\"" name "\">" inner "</ac:structured-macro>"
#define P(name, value) "<ac:parameter ac:name=\"" name "\">" value "</ac:parameter>"
#define RICH(x) "<ac:rich-text-body>" x "</ac:rich-text-body>"
#define PLAIN(x) "<ac:plain-text-body><![CDATA[" x "]]></ac:plain-text-body>"

const Case kMacros[] = {
    {"admonition", M("info", RICH("<p>Careful</p>")), ":::velmora-info\nCareful\n:::"},
    // The admonition fence has no parameter lines; the generic fence keeps them.
    {"admonition_with_title_takes_generic_fence", M("info", P("title", "T") RICH("<p>Careful</p>")),
     ":::velmora-macro info\ntitle: T\n---\nCareful\n:::"},
    {"admonition_empty_body", M("warning", RICH("")), ":::velmora-warning\n:::"},
    {"admonition_without_body_stays_storage", M("tip", ""),
     "```velmora-storage\n" M("tip", "") "\n```"},
    {"admonition_name_is_case_sensitive", M("Info", RICH("<p>x</p>")),
     ":::velmora-macro Info\n---\nx\n:::"},
    // A fence whose end would end the fence around it: the outer one is longer.
    {"admonition_holding_a_fence_takes_a_longer_fence",
     M("info", RICH(M("note", RICH("<p>inner</p>")))),
     "::::velmora-info\n:::velmora-note\ninner\n:::\n::::"},
    {"admonition_holding_code_nests", M("info", RICH(M("code", PLAIN("x")))),
     ":::velmora-info\n~~~velmora-code\nx\n~~~\n:::"},
    // Push reads the admonitions before the fence around them.
    {"expand_holding_an_admonition_nests", M("expand", P("title", "T") RICH("<p>a</p>" M("info", RICH("<p>b</p>")))),
     ":::velmora-expand T\na\n\n:::velmora-info\nb\n:::\n:::"},
    {"expand_holding_a_generic_fence_nests", M("expand", RICH(M("info", P("title", "T") RICH("<p>b</p>")))),
     ":::velmora-expand\n:::velmora-macro info\ntitle: T\n---\nb\n:::\n:::"},
    // Its marker line would stay in the expand's body, away from the admonition.
    {"expand_holding_a_legacy_admonition_takes_a_longer_fence",
     M("expand", RICH("<ac:macro ac:name=\"info\">" RICH("<p>b</p>") "</ac:macro>")),
     "::::velmora-expand\n<!-- velmora-macro legacy -->\n:::velmora-info\nb\n:::\n::::"},
    {"expand", M("expand", P("title", " Details ") RICH("<p>Text</p>")), ":::velmora-expand Details\nText\n:::"},
    {"expand_without_title", M("expand", RICH("<p>Text</p>")), ":::velmora-expand\nText\n:::"},
    {"expand_extra_parameter_stays_storage", M("expand", P("breakoutMode", "wide") RICH("")),
     "```velmora-storage\n" M("expand", P("breakoutMode", "wide") RICH("")) "\n```"},
    // Nested expand macros: a level whose body holds a fence stays storage,
    // so the levels alternate; a raw block holding a line ":::" makes the
    // level around it storage too.
    {"expand_holding_an_expand_takes_a_longer_fence",
     M("expand", P("title", "A") RICH("<p>a</p>" M("expand", RICH("<p>b</p>")))),
     "::::velmora-expand A\na\n\n:::velmora-expand\nb\n:::\n::::"},
    {"expand_three_deep_grows_a_colon_a_level",
     M("expand", P("title", "A") RICH("<p>a</p>" M("expand", P("title", "B") RICH("<p>b</p>" M("expand", RICH("<p>c</p>")))))),
     ":::::velmora-expand A\na\n\n::::velmora-expand B\nb\n\n:::velmora-expand\nc\n:::\n::::\n:::::"},
    // A close line in a raw block counts too: push finds fence ends in code.
    {"expand_around_storage_holding_a_close_line_takes_a_longer_fence",
     M("expand", P("title", "A") RICH(M("expand", P("breakoutMode", "wide") RICH("<p>x</p>\n:::\n")))),
     "::::velmora-expand A\n```velmora-storage\n" M("expand", P("breakoutMode", "wide") RICH("<p>x</p>\n:::\n"))
     "\n```\n::::"},
    {"expand_around_storage_without_a_close_line",
     M("expand", P("title", "A") RICH(M("expand", P("breakoutMode", "wide") RICH("<p>x</p>\n::\n")))),
     ":::velmora-expand A\n```velmora-storage\n" M("expand", P("breakoutMode", "wide") RICH("<p>x</p>\n::\n"))
     "\n```\n:::"},
    {"code", M("code", P("language", "sql") P("linenumbers", "true") PLAIN("SELECT 1;\n\n")),
     "~~~velmora-code sql\nlinenumbers: true\n---\nSELECT 1;\n\n\n~~~"},
    {"code_empty", M("code", PLAIN("")), "~~~velmora-code\n~~~"},
    {"code_with_tilde_line_gets_longer_fence", M("code", PLAIN("a\n~~~\nb")),
     "~~~~~velmora-code\na\n~~~\nb\n~~~~~"},
    {"code_with_separator_and_no_parameters_stays_storage", M("code", PLAIN("a: b\n---\nc")),
     "```velmora-storage\n" M("code", PLAIN("a: b\n---\nc")) "\n```"},
    {"noformat", M("noformat", P("nopanel", "true") PLAIN("")), "~~~velmora-noformat\nnopanel: true\n---\n~~~"},
    {"noformat_without_body_stays_storage", M("noformat", ""),
     "```velmora-storage\n" M("noformat", "") "\n```"},
    {"status", M("status", P("title", "Done")), "[Done](velmora-status://status?title=Done)"},
    {"fixed_favourite_pages", M("favpages", ""), "<!-- velmora-macro structured -->\n:::velmora-favorite-pages\n:::"},
    {"fixed_fence_with_parameters_keeps_them", M("favpages", P("maxResults", "5")),
     ":::velmora-macro favpages\nmaxResults: 5\n:::"},
    {"layout_that_is_no_word_stays_storage",
     "<ac:structured-macro ac:name=\"toc\" data-layout=\"Wide Screen\"></ac:structured-macro>",
     "```velmora-storage\n<ac:structured-macro ac:name=\"toc\" data-layout=\"Wide Screen\"></ac:structured-macro>\n```"},
    {"fixed_page_index", M("page-index", ""), "<!-- velmora-macro structured -->\n:::velmora-page-index\n:::"},
    {"fixed_fence_under_another_name_keeps_it", M("pageindex", ""), ":::velmora-macro pageindex\n:::"},
    {"fixed_change_history", M("change-history", ""), "<!-- velmora-macro structured -->\n:::velmora-change-history\n:::"},
    {"parameter_fence", M("toc", P("minLevel", "1") P("maxLevel", "3")), ":::velmora-toc\nmaxLevel: 3\nminLevel: 1\n:::"},
    // References the named fence would write otherwise take the generic one.
    {"toc_with_a_space_and_a_page_link",
     M("toc", P("spaces", "<ri:space ri:space-key=\"DOC\"/>") P("page", "<ac:link><ri:page ri:content-title=\"H\"/></ac:link>")),
     ":::velmora-macro toc\npage: !page-link velmora-page://page?content-title=H\nspaces: !space DOC\n:::"},
    {"parameter_fence_byte_order", M("contentbylabel", P("spaces", "a") P("spaceKey", "b") P("Zeta", "z") P("alpha", "x")),
     ":::velmora-content-by-label\nZeta: z\nalpha: x\nspaceKey: b\nspaces: a\n:::"},
    {"parameter_fence_space_values", M("blog-posts", P("spaces", "<ri:space ri:space-key=\"DOC\"/><ri:space ri:space-key=\"OPS\"/>")),
     ":::velmora-blog-posts\nspaces: DOC,OPS\n:::"},
    // Push writes the named fence back under the other name: the generic
    // fence keeps the name and the reference.
    {"parameter_fence_other_spelling_takes_the_generic_fence",
     M("blogposts", P("spaces", "<ri:space ri:space-key=\"DOC\"/>")), ":::velmora-macro blogposts\nspaces: !space DOC\n:::"},
    {"parameter_fence_line_break_stays_storage", M("toc", P("x", "a\nb")),
     "```velmora-storage\n" M("toc", P("x", "a\nb")) "\n```"},
    // The fence would keep one value of the two.
    {"recently_updated_repeated_spaces_stays_storage",
     M("recently-updated", P("spaces", "<ri:space ri:space-key=\"A\"/>") P("spaces", "B")),
     "```velmora-storage\n" M("recently-updated", P("spaces", "<ri:space ri:space-key=\"A\"/>") P("spaces", "B"))
     "\n```"},
    {"space_key_macro", M("listlabels", P("spaceKey", "<ri:space ri:space-key=\"DOC\"/>")),
     ":::velmora-labels-list\nspaceKey: DOC\n:::"},
    {"default_parameter", M("anchor", P("", "top")), ":::velmora-anchor\nname: top\n:::"},
    {"default_parameter_spaces", M("spaces", P("", "all")), ":::velmora-spaces-list\nscope: all\n:::"},
    {"view_file", M("view-file", P("name", "<ri:attachment ri:filename=\"guide.pdf\"/>")),
     ":::velmora-view-file\nattachment: guide.pdf\n:::"},
    // The file name alone would name this page's own attachment.
    {"view_file_of_another_page_stays_storage",
     M("view-file", P("name", "<ri:attachment ri:filename=\"g.pdf\"><ri:page ri:content-title=\"B\"/></ri:attachment>")),
     "```velmora-storage\n" M("view-file", P("name", "<ri:attachment ri:filename=\"g.pdf\"><ri:page "
                                                      "ri:content-title=\"B\"/></ri:attachment>")) "\n```"},
    {"generic_macro_of_another_page_attachment_stays_storage",
     M("pdf-viewer", P("file", "<ri:attachment ri:filename=\"g.pdf\"><ri:page ri:content-id=\"9\"/></ri:attachment>")),
     "```velmora-storage\n" M("pdf-viewer", P("file", "<ri:attachment ri:filename=\"g.pdf\"><ri:page "
                                                       "ri:content-id=\"9\"/></ri:attachment>")) "\n```"},
    {"view_file_page_reference", M("viewdoc", P("page", "<ac:link><ri:page ri:space-key=\"DOC\" ri:content-title=\"Home\"/></ac:link>")
     P("name", "<ri:attachment ri:filename=\"a.doc\"/>")),
     ":::velmora-view-doc\nattachment: a.doc\npage: velmora-page://page?space-key=DOC&content-title=Home\n:::"},
    // The named fence writes the page as a link and the file as an
    // attachment; the generic fence keeps both as text.
    {"view_file_page_reference_as_text_takes_the_generic_fence", M("viewdoc", P("page", "DOC:Home") P("name", "a.doc")),
     ":::velmora-macro viewdoc\nname: a.doc\npage: DOC:Home\n:::"},
    {"include_page", M("include", P("", "<ac:link><ri:page ri:space-key=\"DOC\" ri:content-title=\"Home\"/></ac:link>")),
     ":::velmora-include-page\npage: velmora-page://page?space-key=DOC&content-title=Home\n:::"},
    // The named fence writes the include under its other name, the page as
    // a link; the generic fence keeps both.
    {"include_default_parameter_takes_the_generic_fence", M("include-page", P("default-parameter", "DOC:Home")),
     ":::velmora-macro include-page\ndefault-parameter: DOC:Home\n:::"},
    {"excerpt_include_default_parameter", M("excerpt-include", P("default-parameter", "DOC:Home")),
     ":::velmora-excerpt-include\npage: velmora-page://page?space-key=DOC&content-title=Home\n:::"},
    // Push names the page in the default parameter.
    {"excerpt_include_own_page_stays_storage", "<ac:structured-macro ac:name=\"excerpt-include\"><ri:page ri:content-title=\"T\"/>"
     "</ac:structured-macro>", "```velmora-storage\n<ac:structured-macro ac:name=\"excerpt-include\"><ri:page ri:content-title=\"T\"/>"
     "</ac:structured-macro>\n```"},
    {"excerpt_include_page_link_takes_the_generic_fence",
     M("excerpt-include", P("nopanel", "true") "<ac:parameter ac:name=\"\"><ac:link><ri:page ri:space-key=\"OPS\" "
       "ri:content-title=\"Home\"/></ac:link></ac:parameter>"),
     ":::velmora-macro excerpt-include\n$default: !page-link velmora-page://page?space-key=OPS&content-title=Home\n"
     "nopanel: true\n:::"},
    {"excerpt_include_unnamed_parameter_stays_storage", M("excerpt-include", P("", "x")),
     "```velmora-storage\n" M("excerpt-include", P("", "x")) "\n```"},
    {"page_tree_at_root", M("pagetree", P("root", "@self")), ":::velmora-page-tree\nroot: @self\n:::"},
    // The page tree fence would write the reference back as a link; the
    // generic fence keeps it as text.
    {"page_tree_reference_as_text_takes_the_generic_fence", M("pagetree", P("root", "DOC:Start")),
     ":::velmora-macro pagetree\nroot: DOC:Start\n:::"},
    {"page_tree_search", M("pagetreesearch", P("spaceKey", "DOC") P("root", "Home")),
     ":::velmora-page-tree-search\nroot: velmora-page://page?content-title=Home\nspaceKey: DOC\n:::"},
    {"page_tree_search_keyless_space_stays_storage", M("pagetreesearch", P("spaceKey", "<ri:space/>")),
     "```velmora-storage\n" M("pagetreesearch", P("spaceKey", "<ri:space/>")) "\n```"},
    {"rich_body_fence", M("excerpt", P("hidden", "true") RICH("<p>Short</p>")),
     ":::velmora-excerpt\nhidden: true\n---\nShort\n:::"},
    {"rich_body_fence_without_parameters", M("details", RICH("<p>x</p>")),
     "<!-- velmora-macro structured -->\n:::velmora-content-properties\nx\n:::"},
    // Its fence would read the body up to the rule as parameters.
    {"rich_body_with_rule_and_no_parameters_takes_the_generic_fence", M("toc-zone", RICH("<p>a</p><hr/><p>b</p>")),
     ":::velmora-macro toc-zone\n---\na\n\n---\n\nb\n:::"},
    {"typed_fence", M("search", P("spaceKey", "<ri:space ri:space-key=\"DOC\"/>") P("maxLimit", "5")),
     ":::velmora-search\nmaxLimit: 5\nspaceKey: !space DOC\n:::"},
    {"generic", M("jira", P("key", "ABC-1")), ":::velmora-macro jira\nkey: ABC-1\n:::"},
    {"generic_empty_body", M("jira", P("key", "ABC-1") RICH("")), ":::velmora-macro jira\nkey: ABC-1\n---\n:::"},
    {"generic_hyphenated_page_tree", M("page-tree", P("root", "<ac:link><ri:page ri:content-title=\"Home\"/></ac:link>")),
     ":::velmora-macro page-tree\nroot: !page-link velmora-page://page?content-title=Home\n:::"},
    {"generic_default_parameter", M("widget", P("", "u")), ":::velmora-macro widget\n$default: u\n:::"},
    // A page written as text comes back as a link: the macro stays storage.
    {"generic_default_link_stays_storage", M("x", P("p", "DefaultLink[PageResourceIdentifier[spaceKey=DOC, title=Home], anchor=Optional[intro]]")),
     "```velmora-storage\n" M("x", P("p", "DefaultLink[PageResourceIdentifier[spaceKey=DOC, title=Home], anchor=Optional[intro]]")) "\n```"},
    {"generic_plain_text_body_stays_storage", M("jira", PLAIN("x")),
     "```velmora-storage\n" M("jira", PLAIN("x")) "\n```"},
    {"generic_user_link_stays_storage", M("jira", P("u", "<ac:link><ri:user ri:username=\"a\"/></ac:link>")),
     "```velmora-storage\n" M("jira", P("u", "<ac:link><ri:user ri:username=\"a\"/></ac:link>")) "\n```"},
    {"generic_user", M("jira", P("u", "<ri:user ri:account-id=\"a1\"/>")),
     ":::velmora-macro jira\nu: !user velmora-user://user?account-id=a1\n:::"},
    {"legacy_macro_element", "<ac:macro ac:name=\"toc\"></ac:macro>", "<!-- velmora-macro legacy -->\n:::velmora-toc\n:::"},
    {"legacy_page_properties_element", "<ac:macro ac:name=\"details\"><ac:rich-text-body><p>x</p></ac:rich-text-body></ac:macro>",
     ":::velmora-content-properties\nx\n:::"},
    {"legacy_change_history_element", "<ac:macro ac:name=\"change-history\" />", ":::velmora-change-history\n:::"},
    {"legacy_status_stays_storage", "<ac:macro ac:name=\"status\"><ac:parameter ac:name=\"title\">OK</ac:parameter></ac:macro>",
     "```velmora-storage\n<ac:macro ac:name=\"status\"><ac:parameter ac:name=\"title\">OK</ac:parameter></ac:macro>\n```"},
    {"no_name_stays_storage", "<ac:structured-macro/>", "```velmora-storage\n<ac:structured-macro/>\n```"},
};
INSTANTIATE_TEST_SUITE_P(Dispatch, Macro, ::testing::ValuesIn(kMacros),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::pull_macros_test
