// Pull's conversion (storage_to_markdown, and the check it makes of the
// Markdown of a body that is not well-formed) on the realistic test space:
// its instructions per byte
// beside libxml2 building its tree of the same bodies (the floor: pull
// cannot read storage for less), pull's own parse beside libxml2's own pass,
// and how the cost of one page grows from 100 KB to ten times that, on the
// XML path and on the fallback. On the space and on its largest page
// repeated to about 2 MB, pull is bound against its floor by instructions
// and by CPU time (paired runs, see cpu_time.h), which sees the page faults
// and system calls instructions cannot. For reading only: the same times
// of the well-formed pages alone and of the few pages read as HTML, with the
// part of those that checks their Markdown, and the other times
// (throughput, nested bodies).
#include "benchmark_runs.h"
#include "bound.h"
#include "cpu_time.h"
#include "instructions.h"
#include "realistic_space.h"

#include "markdown/storage_to_markdown.h"
#include "markdown/storage_xml.h"
#include "sync/legacy_pull.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using velmora::bench::realistic_pages;
using velmora::bench::repeated;
using velmora::bench::total_bytes;

std::string wrapped(const std::string& body) {
  return "<root xmlns:ac=\"urn:velmora-ac\" xmlns:ri=\"urn:velmora-ri\">" + body + "</root>";
}

// The pages of the space that are well-formed storage (`well_formed`),
// which pull reads as XML, or the others, which it reads as HTML on its
// fallback and then checks: their Markdown, pushed back, must show them
// again.
std::vector<std::string> pages_where(bool well_formed) {
  std::vector<std::string> out;
  for (const std::string& p : realistic_pages())
    if (velmora::storage::is_well_formed_fragment(p) == well_formed) out.push_back(p);
  return out;
}
const std::vector<std::string>& well_formed_pages() {
  static const std::vector<std::string> pages = pages_where(true);
  return pages;
}
const std::vector<std::string>& html_pages() {
  static const std::vector<std::string> pages = pages_where(false);
  return pages;
}

// Each of `pages` wrapped as pull wraps a body, with the HTML named
// references spelled as character references for libxml2 (which knows only
// XML's own).
std::vector<std::string> for_libxml(const std::vector<std::string>& pages) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&nbsp;", "&#160;"},   {"&ndash;", "&#8211;"}, {"&mdash;", "&#8212;"},
      {"&middot;", "&#183;"}, {"&euro;", "&#8364;"},  {"&le;", "&#8804;"}};
  std::vector<std::string> out;
  for (const std::string& page : pages) {
    std::string t = wrapped(page);
    for (const auto& [name, reference] : kNamed)
      for (std::size_t at = t.find(name); at != std::string::npos; at = t.find(name, at))
        t.replace(at, name.size(), reference);
    out.push_back(std::move(t));
  }
  return out;
}

// Recovering, libxml2 builds a tree of the legacy pages too, as pull's
// fallback does.
constexpr int kLibxmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;

void libxml_into_tree(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  kLibxmlOptions | XML_PARSE_RECOVER);
    xmlFreeDoc(doc);
  }
}

// libxml2's own pass, building nothing.
void libxml_own_pass(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    std::memset(ctxt->sax, 0, sizeof(xmlSAXHandler));
    ctxt->sax->initialized = XML_SAX2_MAGIC;
    xmlCtxtUseOptions(ctxt, kLibxmlOptions);
    xmlParseDocument(ctxt);
    xmlFreeParserCtxt(ctxt);
  }
}

void pull_each(const std::vector<std::string>& pages) {
  for (const std::string& p : pages) benchmark::DoNotOptimize(velmora::checked_storage_to_markdown(p));
}

const std::vector<std::string>& libxml_pages() {
  static const std::vector<std::string> texts = for_libxml(realistic_pages());
  return texts;
}
const std::vector<std::string>& libxml_well_formed() {
  static const std::vector<std::string> texts = for_libxml(well_formed_pages());
  return texts;
}
const std::vector<std::string>& libxml_html_pages() {
  static const std::vector<std::string> texts = for_libxml(html_pages());
  return texts;
}
const std::vector<std::string>& wrapped_well_formed() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const std::string& p : well_formed_pages()) out.push_back(wrapped(p));
    return out;
  }();
  return texts;
}

// The space's largest page repeated to about 2 MB, as pull reads it and as
// libxml2 does.
const std::vector<std::string>& largest_page_repeated() {
  static const std::vector<std::string> body = [] {
    const auto& pages = realistic_pages();
    const auto largest =
        std::max_element(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    return std::vector<std::string>{repeated({*largest}, std::size_t{2} << 20)};
  }();
  return body;
}
const std::vector<std::string>& libxml_largest_repeated() {
  static const std::vector<std::string> texts = for_libxml(largest_page_repeated());
  return texts;
}

// One page of the well-formed pages repeated to `bytes`, and the same on the
// fallback (one unknown entity at its start).
const std::string& large_page(std::size_t bytes) {
  static std::map<std::size_t, std::string> pages;
  auto& page = pages[bytes];
  if (page.empty()) page = repeated(well_formed_pages(), bytes);
  return page;
}
const std::string& large_fallback(std::size_t bytes) {
  static std::map<std::size_t, std::string> pages;
  auto& page = pages[bytes];
  if (page.empty()) page = "<p>&bogus;</p>" + large_page(bytes);
  return page;
}

constexpr std::size_t kSmall = 100 << 10, kLarge = 1000 << 10;

// What the instruction counts measure, by name.
const velmora::bench::Cases& cases() {
  static const velmora::bench::Cases all = {
      {"pull", [] { pull_each(realistic_pages()); }},
      {"libxml-tree", [] { libxml_into_tree(libxml_pages()); }},
      {"pull-well-formed", [] { pull_each(well_formed_pages()); }},
      {"libxml-tree-well-formed", [] { libxml_into_tree(libxml_well_formed()); }},
      {"pull-as-html", [] { pull_each(html_pages()); }},
      {"pull-as-html-unchecked",
       [] {
         for (const std::string& p : html_pages()) benchmark::DoNotOptimize(velmora::storage_to_markdown(p));
       }},
      {"libxml-tree-as-html", [] { libxml_into_tree(libxml_html_pages()); }},
      {"pull-2mb", [] { pull_each(largest_page_repeated()); }},
      {"libxml-tree-2mb", [] { libxml_into_tree(libxml_largest_repeated()); }},
      {"pull-parse",
       [] {
         for (const std::string& t : wrapped_well_formed())
           benchmark::DoNotOptimize(velmora::storage::parse_document(t));
       }},
      {"libxml-own", [] { libxml_own_pass(libxml_well_formed()); }},
      {"page-100k", [] { benchmark::DoNotOptimize(velmora::checked_storage_to_markdown(large_page(kSmall))); }},
      {"page-1000k", [] { benchmark::DoNotOptimize(velmora::checked_storage_to_markdown(large_page(kLarge))); }},
      {"fallback-100k",
       [] { benchmark::DoNotOptimize(velmora::checked_storage_to_markdown(large_fallback(kSmall))); }},
      {"fallback-1000k",
       [] { benchmark::DoNotOptimize(velmora::checked_storage_to_markdown(large_fallback(kLarge))); }},
  };
  return all;
}

void BM_RealisticSpace(benchmark::State& state) {
  for (auto _ : state) pull_each(realistic_pages());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(realistic_pages())));
}
BENCHMARK(BM_RealisticSpace);

void BM_LibxmlTree(benchmark::State& state) {
  for (auto _ : state) libxml_into_tree(libxml_pages());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(realistic_pages())));
}
BENCHMARK(BM_LibxmlTree);

void BM_DeepNesting(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 10000; ++i) body += "<div>";
  body += "x";
  for (int i = 0; i < 10000; ++i) body += "</div>";
  for (auto _ : state) benchmark::DoNotOptimize(velmora::checked_storage_to_markdown(body));
}
BENCHMARK(BM_DeepNesting)->Unit(benchmark::kMillisecond);

// Bodies whose Markdown could grow with the square of their size: 999 nested
// quotes and a table with one long cell, both on the fallback. The counter
// is the size of the Markdown over the size of the body.
void BM_Growth(benchmark::State& state) {
  std::string body = "<p>&bogus;</p>";
  if (state.range(0) == 0) {
    for (int i = 0; i < 999; ++i) body += "<blockquote><p>level " + std::to_string(i) + "</p>";
    for (int i = 0; i < 999; ++i) body += "</blockquote>";
  } else {
    body += "<table><tr><td>" + std::string(30000, 'x') + "</td><td>y</td></tr>";
    for (int i = 0; i < 2000; ++i) body += "<tr><td>a</td><td>b</td></tr>";
    body += "</table>";
  }
  std::size_t out = 0;
  for (auto _ : state) {
    std::string md = velmora::checked_storage_to_markdown(body);
    out = md.size();
    benchmark::DoNotOptimize(md);
  }
  state.counters["growth"] = static_cast<double>(out) / static_cast<double>(body.size());
}
BENCHMARK(BM_Growth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Expand macros nested N deep, each level with a line of text. Each level's
// fence is one colon longer than the one inside it, so the Markdown, and at
// best the time, grows with the square of the depth.
std::string nested_expand_body(int depth) {
  std::string body;
  for (int i = 0; i < depth; ++i) {
    body += "<ac:structured-macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">level " +
            std::to_string(i) + "</ac:parameter><ac:rich-text-body><p>text " + std::to_string(i) + "</p>";
  }
  for (int i = 0; i < depth; ++i) body += "</ac:rich-text-body></ac:structured-macro>";
  return body;
}

double nested_expand_size(int depth) {
  return static_cast<double>(velmora::checked_storage_to_markdown(nested_expand_body(depth)).size());
}

void BM_NestedExpand(benchmark::State& state) {
  const std::string body = nested_expand_body(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velmora::checked_storage_to_markdown(body));
}
BENCHMARK(BM_NestedExpand)->Arg(60)->Arg(120)->Arg(240)->Arg(480)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = velmora::bench::counting_mode(argc, argv, cases())) return *code;
  if (const auto code = velmora::bench::timing_mode(argc, argv, cases())) return *code;
  velmora::bench::Runs runs;
  if (!runs.run(&argc, argv)) return 2;
  velmora::bench::Bounds bounds;

  const std::size_t bytes = total_bytes(realistic_pages());
  const std::size_t xml_bytes = total_bytes(well_formed_pages());
  std::printf("realistic space: %zu pages, %zu bytes of storage; %zu pages (%zu bytes) well-formed\n",
              realistic_pages().size(), bytes, well_formed_pages().size(), xml_bytes);
  std::printf("time, for reading only: pull %.1f MB/s, libxml2 into its tree %.1f MB/s\n",
              runs.mb_per_s("BM_RealisticSpace"), runs.mb_per_s("BM_LibxmlTree"));
  std::printf("10,000 nested divs: %.2f ms\n", runs.time("BM_DeepNesting"));
  std::printf("999 nested quotes: %.2f x the body; table with one long cell: %.2f x the body (linear: a few)\n",
              runs.counter("BM_Growth/0", "growth"), runs.counter("BM_Growth/1", "growth"));
  for (int d : {120, 240, 480}) {
    const std::string name = "BM_NestedExpand/" + std::to_string(d);
    const std::string half = "BM_NestedExpand/" + std::to_string(d / 2);
    std::printf("expand nested %3d deep: %.2f ms, %.2f x the half depth (its Markdown: %.2f x)\n", d,
                runs.time(name), runs.time(name) / runs.time(half), nested_expand_size(d) / nested_expand_size(d / 2));
  }

  std::printf("instructions counted by %s\n", velmora::bench::counting_source().c_str());
  // Counts repeat exactly, so one run of a large page is enough.
  constexpr int kRuns = 5;
  std::map<std::string, double> per_run;
  for (const auto& [name, work] : cases()) {
    std::string why;
    const bool large = name.ends_with("-2mb") || name.starts_with("page-") || name.starts_with("fallback-");
    const auto count = velmora::bench::instructions_per_run(cases(), name, large ? 1 : kRuns, why);
    if (!count) {
      bounds.failed("no instruction count for %s: %s", name.c_str(), why.c_str());
      return bounds.status();
    }
    per_run[name] = *count;
  }
  const double pull = per_run["pull"] / bytes, tree = per_run["libxml-tree"] / bytes;
  const double parse = per_run["pull-parse"] / xml_bytes, own = per_run["libxml-own"] / xml_bytes;
  std::printf("instructions per byte: pull %.1f, libxml2 into its tree %.1f; of the well-formed pages, "
              "pull's parse %.1f, libxml2's own pass %.1f\n",
              pull, tree, parse, own);
  bool near_floor = bounds.at_least("pull, its floor (libxml2's tree) over it", tree / pull, 0.6);
  const double large_bytes = static_cast<double>(total_bytes(largest_page_repeated()));
  std::printf("largest page repeated to %.0f bytes: instructions per byte: pull %.1f, libxml2 into its tree %.1f\n",
              large_bytes, per_run["pull-2mb"] / large_bytes, per_run["libxml-tree-2mb"] / large_bytes);
  near_floor = bounds.at_least("pull 2 MB, its floor (libxml2's tree) over it",
                               per_run["libxml-tree-2mb"] / per_run["pull-2mb"], 0.6) &&
               near_floor;

  // Paired runs, each a process of its own: what instructions cannot see
  // (page faults, system calls) counts too.
  const std::vector<velmora::bench::TimedCase> timed = {
      {"libxml-tree", "pull", "realistic space", "pull, CPU time: its floor over it"},
      {"libxml-tree-2mb", "pull-2mb", "largest page, 2 MB", "pull 2 MB, CPU time: its floor over it"},
  };
  near_floor = velmora::bench::at_least_floor_time(bounds, timed, "pull", "libxml2 into its tree", 0.8, 7) && near_floor;
  if (bounds.status() == 2) return bounds.status();
  // Where the space's time goes, for reading: the well-formed pages, and
  // the few read as HTML, whose conversion parses them as a browser does
  // and then checks the Markdown by pushing it back and comparing what both
  // show; libxml2 only recovers a tree of them.
  {
    std::string why;
    const auto xml = velmora::bench::paired_cpu("libxml-tree-well-formed", "pull-well-formed", 7, why);
    const auto html = xml ? velmora::bench::paired_cpu("libxml-tree-as-html", "pull-as-html", 7, why) : std::nullopt;
    const auto unchecked =
        html ? velmora::bench::paired_cpu("libxml-tree-as-html", "pull-as-html-unchecked", 7, why) : std::nullopt;
    if (!unchecked) {
      bounds.failed("%s", why.c_str());
      return bounds.status();
    }
    std::printf("for reading: %zu well-formed pages (%zu bytes): pull %.2f ms, libxml2 %.2f ms (its floor over it "
                "%.2f by CPU time, %.2f by instructions)\n",
                well_formed_pages().size(), xml_bytes, xml->own_s * 1e3, xml->floor_s * 1e3, xml->ratio(),
                per_run["libxml-tree-well-formed"] / per_run["pull-well-formed"]);
    std::printf("for reading: %zu pages read as HTML (%zu bytes): pull %.2f ms, of it %.2f ms checking their "
                "Markdown; libxml2 recovering a tree %.2f ms\n",
                html_pages().size(), total_bytes(html_pages()), html->own_s * 1e3,
                (html->own_s - unchecked->own_s) * 1e3, html->floor_s * 1e3);
  }
  bounds.at_most("pull's parse over libxml2's own pass", parse / own, 1.4);
  bounds.at_most("page 1000 KB over 100 KB, instructions", per_run["page-1000k"] / per_run["page-100k"], 12);
  bounds.at_most("fallback 1000 KB over 100 KB, instructions", per_run["fallback-1000k"] / per_run["fallback-100k"],
                 12);
  if (!near_floor) velmora::bench::print_profile("pull", kRuns, 12);
  return bounds.status();
}
