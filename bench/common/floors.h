// The floors the conversion benchmarks set pull and push against: the least
// a library they build on does with the same input. libxml2 building its
// tree of a storage body (pull cannot read storage for less), cmark-gfm
// parsing Markdown and rendering it as HTML with the extensions and options
// push uses (push cannot read Markdown for less), and gumbo parsing HTML
// (pull reads a body that is not well-formed storage as a browser does).
#pragma once

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gumbo.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::bench {

// Each body wrapped as pull wraps a body, with the HTML named references
// spelled as character references for libxml2 (which knows only XML's own).
inline std::vector<std::string> for_libxml(const std::vector<std::string>& bodies) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&nbsp;", "&#160;"},   {"&ndash;", "&#8211;"}, {"&mdash;", "&#8212;"},
      {"&middot;", "&#183;"}, {"&euro;", "&#8364;"},  {"&le;", "&#8804;"}};
  std::vector<std::string> out;
  for (const std::string& body : bodies) {
    std::string t = "<root xmlns:ac=\"urn:velmora-ac\" xmlns:ri=\"urn:velmora-ri\">" + body + "</root>";
    for (const auto& [name, reference] : kNamed)
      for (std::size_t at = t.find(name); at != std::string::npos; at = t.find(name, at))
        t.replace(at, name.size(), reference);
    out.push_back(std::move(t));
  }
  return out;
}

// Recovering, libxml2 builds a tree of bodies that are not well-formed too,
// as pull's fallback reads them.
inline constexpr int kLibxmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;

inline void libxml_into_tree(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  kLibxmlOptions | XML_PARSE_RECOVER);
    xmlFreeDoc(doc);
  }
}

// libxml2's own pass, building nothing.
inline void libxml_own_pass(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    std::memset(ctxt->sax, 0, sizeof(xmlSAXHandler));
    ctxt->sax->initialized = XML_SAX2_MAGIC;
    xmlCtxtUseOptions(ctxt, kLibxmlOptions);
    xmlParseDocument(ctxt);
    xmlFreeParserCtxt(ctxt);
  }
}

// cmark-gfm as push configures it, and nothing of push's own.
inline void cmark_each(const std::vector<std::string>& pages) {
  cmark_gfm_core_extensions_ensure_registered();
  const int options = CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE;
  for (const std::string& md : pages) {
    cmark_parser* parser = cmark_parser_new(options);
    for (const char* name : {"table", "strikethrough", "tasklist"})
      if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
        cmark_parser_attach_syntax_extension(parser, ext);
    cmark_parser_feed(parser, md.data(), md.size());
    cmark_node* root = cmark_parser_finish(parser);
    char* html = cmark_render_html(root, options, cmark_parser_get_syntax_extensions(parser));
    benchmark::DoNotOptimize(html);
    std::free(html);
    cmark_node_free(root);
    cmark_parser_free(parser);
  }
}

// gumbo's parse of each page, building its tree and nothing else.
inline void gumbo_each(const std::vector<std::string>& pages) {
  for (const std::string& page : pages) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    benchmark::DoNotOptimize(output);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
}

}  // namespace velmora::bench
