// parse_html on a generated document of typical page content, at 1 MB and
// 10 MB, to show throughput and that time grows linearly with size. The
// parser alone is measured too, to separate its share from the conversion.
#include "downwrite/lib.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstddef>
#include <string>

namespace {

std::string generate(std::size_t bytes) {
  std::string html = "<!DOCTYPE html><html><head><title>Generated</title></head><body>";
  for (std::size_t i = 0; html.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    html += "<h2>Section " + n + "</h2>";
    html += "<p>The <strong>sync_engine</strong> keeps <em>every</em> page &amp; its attachments; see "
            "<a href=\"https://example.com/docs/page%20" + n + "\">the guide " + n + "</a>. Lorem ipsum dolor sit "
            "amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna "
            "aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco <code>laboris_nisi</code>.</p>";
    html += "<ul><li>first item with <b>bold</b> text</li><li>second<ol><li>nested one</li>"
            "<li>nested two</li></ol></li><li>third item</li></ul>";
    html += "<blockquote><p>Quoted text " + n + " that spans a line.</p></blockquote>";
    html += "<table><tr><th>Name</th><th align=\"right\">Value</th><th>Notes</th></tr>"
            "<tr><td>alpha</td><td>" + n + "</td><td>first row</td></tr>"
            "<tr><td>beta</td><td>42</td><td>second row with more text</td></tr></table>";
    html += "<pre><code class=\"cpp\">int main() {\n  return " + n + ";\n}\n</code></pre>";
    html += "<p><img src=\"images/diagram " + n + ".png\" alt=\"Diagram\"> and H<sub>2</sub>O.</p>";
  }
  html += "</body></html>";
  return html;
}

const std::string& document(std::size_t megabytes) {
  static const std::string one = generate(1u << 20);
  static const std::string ten = generate(10u << 20);
  return megabytes == 1 ? one : ten;
}

void BM_ParseHtml(benchmark::State& state) {
  const std::string& html = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(downwrite::parse_html(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_ParserOnly(benchmark::State& state) {
  const std::string& html = document(static_cast<std::size_t>(state.range(0)));
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&options, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

}  // namespace

BENCHMARK(BM_ParseHtml)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParserOnly)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
