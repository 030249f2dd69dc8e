// Pulled Markdown read back by a CommonMark parser with the GFM extensions
// gives the storage's content again: text that looks like markup stays text,
// code keeps its backticks, targets stay whole and nested lists stay nested.
#include "markdown/pull/storage_to_markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cmark-gfm-extension_api.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// A namespace of its own, so that its file-local names do not meet a
// neighbour's when the tests compile in batches.
namespace velmora::pull_commonmark_test {
namespace {

// Parses the Markdown with the GFM extensions attached and returns the HTML without its trailing
// line breaks, so the expected strings can leave them out.
std::string render(const std::string& markdown) {
  // The extensions must be registered before they are looked up by name, or every lookup below
  // would return null and the parser would read plain CommonMark.
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, ext);
    }
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* doc = cmark_parser_finish(parser);
  // CMARK_OPT_UNSAFE lets raw HTML through; without it the u and sub tags would be left out of the
  // output. The extension list belongs to the parser, so the parser is freed only after rendering.
  char* html = cmark_render_html(doc, CMARK_OPT_DEFAULT | CMARK_OPT_UNSAFE,
                                 cmark_parser_get_syntax_extensions(parser));
  // Copied first, because the rendered buffer comes from the C allocator and is released on the
  // next line.
  std::string out(html);
  std::free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Pairs a storage fragment with the HTML expected after the full round trip. The Markdown between
// them is not pinned, so the converter may change how it escapes as long as the reading stays the
// same.
struct Case {
  const char* storage;
  const char* html;
};

TEST(CommonMarkReadBack, ContentSurvives) {
  // Most inputs are text that would turn into markup if written out unescaped. For example, "1.
  // not a list" would come back as an ordered list instead of a paragraph.
  const Case cases[] = {
      {"<p>&lt;b&gt;bold&lt;/b&gt; and &lt;!-- c --&gt;</p>", "<p>&lt;b&gt;bold&lt;/b&gt; and &lt;!-- c --&gt;</p>"},
      {"<p>&amp;copy; &amp;#169; &amp;amp;</p>", "<p>&amp;copy; &amp;#169; &amp;amp;</p>"},
      {"<p>&lt;ab:cd&gt;</p>", "<p>&lt;ab:cd&gt;</p>"},
      {"<p># not a heading</p>", "<p># not a heading</p>"},
      {"<p>&gt; not a quote</p>", "<p>&gt; not a quote</p>"},
      {"<p>- not a list</p>", "<p>- not a list</p>"},
      {"<p>+ not a list</p>", "<p>+ not a list</p>"},
      {"<p>1. not a list</p>", "<p>1. not a list</p>"},
      {"<p>2) not a list</p>", "<p>2) not a list</p>"},
      {"<p>~~not struck~~ ~x~</p>", "<p>~~not struck~~ ~x~</p>"},
      {"<p>~~~</p>", "<p>~~~</p>"},
      {"<p>---</p>", "<p>---</p>"},
      {"<p>a<br/>===</p>", "<p>a<br />\n===</p>"},
      {"<p>a | b<br/>| --- | --- |</p>", "<p>a | b<br />\n| --- | --- |</p>"},
      {"<h1>C #</h1>", "<h1>C #</h1>"},
      {"<p><code>a`b</code> <code>``x</code> <code>`</code></p>",
       "<p><code>a`b</code> <code>``x</code> <code>`</code></p>"},
      {"<pre><code>```\nx\n```\n</code></pre>", "<pre><code>```\nx\n```\n</code></pre>"},
      {"<p><a href=\"a b(1).html\">x</a></p>", "<p><a href=\"a%20b(1).html\">x</a></p>"},
      {"<p><ac:image><ri:attachment ri:filename=\"my pic (1).png\"/></ac:image></p>",
       "<p><img src=\"attachments/my%20pic%20(1).png\" alt=\"\" /></p>"},
      {"<ol><li>a<ul><li>b</li></ul></li><li>c</li></ol>",
       "<ol>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n<li>c</li>\n</ol>"},
      {"<ul><li>[ ] not a task</li></ul>", "<ul>\n<li>[ ] not a task</li>\n</ul>"},
      {"<p>*a* _b_ [c](d) \\</p>", "<p>*a* _b_ [c](d) \\</p>"},
      {"<p><code>a\n# b</code></p>", "<p><code>a\n# b</code></p>"},
      {"<p>:::velmora-info</p>", "<p>:::velmora-info</p>"},
      {"<p>a <u>*b*</u> <sub>2</sub></p>", "<p>a <u>*b*</u> <sub>2</sub></p>"},
      {"<p>see https://x.org/a_b*c and www.x.org/d_e</p>", "<p>see https://x.org/a_b*c and www.x.org/d_e</p>"},
  };
  for (const Case& c : cases) {
    std::string markdown = storage_to_markdown(c.storage);
    // A failure prints the storage and the Markdown in between, which shows whether the escaping
    // or the expectation is off.
    EXPECT_EQ(render(markdown), c.html) << c.storage << "\n" << markdown;
  }
}

}  // namespace
}  // namespace velmora::pull_commonmark_test
