#include "downwrite/dummy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Serializes the first child of the parsed document's body.
std::string first_body_child(const std::string& html) {
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  const GumboNode* body = nullptr;
  const GumboVector& kids = out->root->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) {
    auto* n = static_cast<const GumboNode*>(kids.data[i]);
    if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_BODY) body = n;
  }
  std::string result = body && body->v.element.children.length > 0
                           ? downwrite::serialize_html(*static_cast<const GumboNode*>(body->v.element.children.data[0]))
                           : "<none>";
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return result;
}

struct SerializeCase {
  const char* name;
  const char* html;
  const char* serialized;
};

class Serialize : public testing::TestWithParam<SerializeCase> {};

TEST_P(Serialize, WritesFragment) { EXPECT_EQ(first_body_child(GetParam().html), GetParam().serialized); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Serialize,
    testing::Values(
        SerializeCase{"TextEscaped", "<span>a &amp; &lt;b&gt; &quot;c&quot; d&nbsp;e</span>",
                      "<span>a &amp; &lt;b&gt; \"c\" d&nbsp;e</span>"},
        SerializeCase{"AttributeEscaped", "<span title='a&amp;\"&lt;&gt;&nbsp;' data-x=''></span>",
                      "<span title=\"a&amp;&quot;&lt;>&nbsp;\" data-x=\"\"></span>"},
        SerializeCase{"AttributeOrderAndFirstOfDuplicates", "<SPAN B=1 a=2 b=3></SPAN>",
                      "<span b=\"1\" a=\"2\"></span>"},
        SerializeCase{"VoidElements", "<span><br><img src=x><hr><input><wbr></span>",
                      "<span><br/><img src=\"x\"/><hr/><input/><wbr/></span>"},
        SerializeCase{"RawTextParents",
                      "<span><script>a<b && c</script><style>x>y</style><xmp><&></xmp>"
                      "<noembed><&</noembed><noframes><&</noframes></span>",
                      "<span><script>a&lt;b &amp;&amp; c</script><style>x&gt;y</style><xmp>&lt;&amp;&gt;</xmp>"
                      "<noembed>&lt;&amp;</noembed><noframes>&lt;&amp;</noframes></span>"},
        SerializeCase{"IframeRawText", "<iframe src=v><b>&amp;</iframe>", "<iframe src=\"v\">&lt;b&gt;&amp;amp;</iframe>"},
        SerializeCase{"Plaintext", "<plaintext><a>&amp;", "<plaintext>&lt;a&gt;&amp;amp;</plaintext>"},
        SerializeCase{"EscapableRawTextIsEscaped", "<textarea><b>&amp;</textarea>",
                      "<textarea>&lt;b&gt;&amp;</textarea>"},
        SerializeCase{"TemplateContents", "<span><template><b>x</b>&lt;</template></span>",
                      "<span><template><b>x</b>&lt;</template></span>"},
        SerializeCase{"Comment", "<span><!-- c --></span>", "<span><!-- c --></span>"},
        SerializeCase{"UnknownTagLowerCased", "<My-Widget Data-A=1>x</My-Widget>",
                      "<my-widget data-a=\"1\">x</my-widget>"},
        SerializeCase{"SvgNamesAndNamespacedAttributes",
                      "<svg viewbox='0 0 1 1'><foreignObject/><a xlink:href='#x'>t</a></svg>",
                      "<svg viewBox=\"0 0 1 1\"><foreignObject></foreignObject><a xlink:href=\"#x\" "
                      "xmlns:xlink=\"http://www.w3.org/1999/xlink\">t</a></svg>"},
        // What XML cannot carry as written: names it has no form for are
        // left out (attributes) or left to their content (elements), as a
        // browser shows an element it does not know; declarations that would
        // change the names around them are left out.
        SerializeCase{"NamesXmlCannotCarry",
                      "<span a\"b=1 x:y=2 xmlns=urn:q ok=3><ac:x>t</ac:x><p\"q>u</p\"q></span>",
                      "<span ok=\"3\">tu</span>"},
        // Placed in Markdown the text must not be read as Markdown, nor a
        // line break end the block.
        SerializeCase{"MarkdownCharactersAndLineBreaks",
                      "<span title='a\nb'>*a* _b_ `c` [d] ~e~ \\\n\n# f<pre>x\n\ny</pre></span>",
                      "<span title=\"a&#10;b\">&#42;a&#42; &#95;b&#95; &#96;c&#96; &#91;d&#93; &#126;e&#126; &#92;  # f"
                      "<pre>x&#10;&#10;y</pre></span>"},
        // Markdown reads only ASCII names as markup.
        SerializeCase{"NonAsciiNamesLeftOut", "<span \xC3\xA9=1 b=2><x\xC3\xA9>t</x\xC3\xA9></span>",
                      "<span b=\"2\">t</span>"},
        SerializeCase{"CommentWithoutDoubleHyphen", "<span><!--a--b---></span>", "<span><!--a- -b- --></span>"}),
    [](const testing::TestParamInfo<SerializeCase>& info) { return std::string(info.param.name); });

// A fragment of an XML vocabulary embedded in HTML, as the HTML parser reads it.
TEST(HtmlToXml, KnownPrefixesAndSelfClosedTags) {
  downwrite::XmlOptions options;
  options.known_prefixes = {"ac"};
  options.self_closed_empty = true;
  options.markdown_safe = false;
  EXPECT_EQ(downwrite::html_to_xml("<ac:x ac:n=v>a<br>b &amp; *c*</ac:x><ac:e ac:k='1'/>tail", options),
            "<ac:x ac:n=\"v\">a<br/>b &amp; *c*</ac:x><ac:e ac:k=\"1\"/>tail");
  EXPECT_EQ(downwrite::html_to_xml("<zz:q>t</zz:q>", options), "&lt;zz:q&gt;t&lt;/zz:q&gt;");
}

// Text without markup is written as the parser reads it, parsed or not:
// behind an element (which forces the parse) it comes out the same.
TEST(HtmlToXml, PlainTextAsTheParserReadsIt) {
  downwrite::XmlOptions options;
  options.known_prefixes = {"ac", "ri"};
  options.self_closed_empty = true;
  options.markdown_safe = false;
  for (const std::string text : {"", "   ", "\n\tx", "VELMORA_KEEP_ab12_0_", "a  b\n\nc \"q\" 'r' = / ? ! * _ #",
                                 "x\r\ny", "a > b", "caf\xC3\xA9", "t\x01u", "&amp;"}) {
    SCOPED_TRACE(text);
    const std::string parsed = downwrite::html_to_xml("<b></b>" + text, options);
    ASSERT_TRUE(parsed.starts_with("<b></b>"));
    EXPECT_EQ(downwrite::html_to_xml(text, options), parsed.substr(7));
  }
}

}  // namespace
