// storage_to_markdown over the corpus pages: throughput of the whole corpus,
// one page repeated to 1x and 10x its size (the two should scale linearly),
// a body that takes the fallback, a deeply nested body, and the cost per
// byte of a realistic body beside libxml2's own parse of it.
#include "markdown/storage_to_markdown.h"
#include "markdown/storage_xml.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpus_pages() {
  std::vector<std::string> pages;
  const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/markdown/corpus";
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().string().ends_with(".storage.xml")) paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    pages.push_back(ss.str());
  }
  return pages;
}

// All corpus pages joined into one body of about `target` bytes.
std::string corpus_body(std::size_t target) {
  static const std::vector<std::string> pages = corpus_pages();
  std::string body;
  while (body.size() < target) {
    for (const std::string& p : pages) body += p;
  }
  return body;
}

void BM_CorpusPages(benchmark::State& state) {
  static const std::vector<std::string> pages = corpus_pages();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& p : pages) {
      benchmark::DoNotOptimize(velmora::storage_to_markdown(p));
      bytes += p.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CorpusPages);

void BM_PageSize(benchmark::State& state) {
  const std::string body = corpus_body(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velmora::storage_to_markdown(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["page_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_PageSize)->Arg(100 << 10)->Arg(1000 << 10)->Unit(benchmark::kMillisecond);

void BM_Fallback(benchmark::State& state) {
  const std::string body = "<p>&bogus;</p>" + corpus_body(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velmora::storage_to_markdown(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Fallback)->Arg(100 << 10)->Arg(1000 << 10)->Unit(benchmark::kMillisecond);

void BM_DeepNesting(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 10000; ++i) body += "<div>";
  body += "x";
  for (int i = 0; i < 10000; ++i) body += "</div>";
  for (auto _ : state) benchmark::DoNotOptimize(velmora::storage_to_markdown(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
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
    std::string md = velmora::storage_to_markdown(body);
    out = md.size();
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["growth"] = static_cast<double>(out) / static_cast<double>(body.size());
}
BENCHMARK(BM_Growth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Expand macros nested N deep, each level with a line of text: the time
// should grow linearly with the depth.
void BM_NestedExpand(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::string body;
  for (int i = 0; i < depth; ++i) {
    body += "<ac:structured-macro ac:name=\"expand\"><ac:parameter ac:name=\"title\">level " +
            std::to_string(i) + "</ac:parameter><ac:rich-text-body><p>text " + std::to_string(i) + "</p>";
  }
  for (int i = 0; i < depth; ++i) body += "</ac:rich-text-body></ac:structured-macro>";
  for (auto _ : state) benchmark::DoNotOptimize(velmora::storage_to_markdown(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_NestedExpand)->Arg(60)->Arg(120)->Arg(240)->Arg(480)->Unit(benchmark::kMillisecond);

// User-space instructions of this thread while `f` runs `runs` times, or -1
// where the hardware counter cannot be opened (errno tells why).
template <typename F>
double instructions(int runs, F f) {
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = PERF_COUNT_HW_INSTRUCTIONS;
  attr.disabled = 1;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  const int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  if (fd < 0) return -1;
  ioctl(fd, PERF_EVENT_IOC_RESET, 0);
  ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
  for (int i = 0; i < runs; ++i) f();
  ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
  long long count = 0;
  const bool ok = read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
  close(fd);
  return ok ? static_cast<double>(count) : -1;
}

// The realistic body: the corpus pages joined to about 100 KB, which takes
// the XML path.
const std::string& realistic_body() {
  static const std::string body = corpus_body(100 << 10);
  return body;
}

// Puts the instructions per byte of `f` over `body` in the counters, and
// the errno of a counter that could not be opened.
template <typename F>
void count_per_byte(benchmark::State& state, const std::string& body, F f) {
  constexpr int kRuns = 5;
  errno = 0;
  const double count = instructions(kRuns, f);
  state.counters["instructions_per_byte"] = count < 0 ? -1 : count / kRuns / static_cast<double>(body.size());
  state.counters["counter_errno"] = count < 0 ? errno : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

const std::string& wrapped_body() {
  static const std::string wrapped =
      "<root xmlns:ac=\"urn:velmora-ac\" xmlns:ri=\"urn:velmora-ri\">" + realistic_body() + "</root>";
  return wrapped;
}

// The whole pull conversion.
void BM_PullPerByte(benchmark::State& state) {
  const std::string& body = realistic_body();
  for (auto _ : state) benchmark::DoNotOptimize(velmora::storage_to_markdown(body));
  count_per_byte(state, body, [&] { benchmark::DoNotOptimize(velmora::storage_to_markdown(body)); });
}
BENCHMARK(BM_PullPerByte)->Unit(benchmark::kMillisecond);

// Pull's parse of the body: accepting it and building its tree.
void BM_PullParsePerByte(benchmark::State& state) {
  const std::string& wrapped = wrapped_body();
  for (auto _ : state) benchmark::DoNotOptimize(velmora::storage::parse_document(wrapped));
  count_per_byte(state, realistic_body(), [&] { benchmark::DoNotOptimize(velmora::storage::parse_document(wrapped)); });
}
BENCHMARK(BM_PullParsePerByte)->Unit(benchmark::kMillisecond);

// The body libxml2 alone reads: wrapped as pull wraps it, with the HTML
// named references it holds spelled as character references (libxml2 knows
// only XML's own).
const std::string& libxml_body() {
  static const std::string text = [] {
    std::string t = wrapped_body();
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"&nbsp;", "&#160;"},   {"&ndash;", "&#8211;"}, {"&mdash;", "&#8212;"},
        {"&middot;", "&#183;"}, {"&euro;", "&#8364;"},  {"&le;", "&#8804;"}};
    for (const auto& [name, reference] : kNamed) {
      for (std::size_t at = t.find(name); at != std::string::npos; at = t.find(name, at)) {
        t.replace(at, name.size(), reference);
      }
    }
    return t;
  }();
  return text;
}

constexpr int kLibxmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;

// libxml2's own pass, building nothing; true when it accepts the body.
bool libxml_own_pass() {
  const std::string& text = libxml_body();
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
  std::memset(ctxt->sax, 0, sizeof(xmlSAXHandler));
  ctxt->sax->initialized = XML_SAX2_MAGIC;
  xmlCtxtUseOptions(ctxt, kLibxmlOptions);
  xmlParseDocument(ctxt);
  const bool accepted = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  return accepted;
}

// libxml2 into its own tree.
bool libxml_into_tree() {
  const std::string& text = libxml_body();
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kLibxmlOptions);
  const bool accepted = doc != nullptr;
  xmlFreeDoc(doc);
  return accepted;
}

bool pull_parse() { return velmora::storage::parse_document(wrapped_body()).has_value(); }

// libxml2 alone over the same body: its own pass (0), and into its tree (1).
void BM_LibxmlParsePerByte(benchmark::State& state) {
  const auto pass = state.range(0) == 1 ? libxml_into_tree : libxml_own_pass;
  bool accepted = true;
  for (auto _ : state) accepted = pass() && accepted;
  count_per_byte(state, realistic_body(), [&] { accepted = pass() && accepted; });
  if (!accepted) state.SkipWithError("libxml2 refuses the realistic body");
}
BENCHMARK(BM_LibxmlParsePerByte)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Runs `pass` `runs` times. The run script has callgrind count only what
// runs inside this function (--toggle-collect), so the one-time set-up
// (reading the corpus, libxml2's initialisation in the warm-up run) stays
// out of the figure.
extern "C" __attribute__((noinline)) bool velmora_counted_runs(bool (*pass)(), int runs) {
  bool accepted = true;
  for (int i = 0; i < runs; ++i) accepted = pass() && accepted;
  return accepted;
}

// "--count=CASE:RUNS": runs one case RUNS times after a warm-up run, for an
// instruction count from outside (where the hardware counter cannot be
// opened), and prints the body size the figure is per byte of.
int count_mode(std::string_view arg) {
  const std::size_t colon = arg.find(':');
  const std::string_view name = arg.substr(0, colon);
  const int runs = colon == std::string_view::npos ? 1 : std::atoi(std::string(arg.substr(colon + 1)).c_str());
  bool (*pass)() = name == "pull-parse" ? pull_parse : name == "libxml-own" ? libxml_own_pass : nullptr;
  if (pass == nullptr || runs < 1) {
    std::fprintf(stderr, "--count=CASE:RUNS with CASE pull-parse or libxml-own\n");
    return 2;
  }
  if (!pass() || !velmora_counted_runs(pass, runs)) {
    std::fprintf(stderr, "%.*s refuses the realistic body\n", static_cast<int>(name.size()), name.data());
    return 1;
  }
  std::printf("body_bytes %zu runs %d\n", realistic_body().size(), runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kCount = "--count=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kCount)) {
    return count_mode(std::string_view(argv[1]).substr(kCount.size()));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
