// Fuzzes the pull conversion: it must never crash, hang or leave white space
// at either end of its result, and the placeholder parsers must accept any
// text. A body that is well-formed storage must keep the round-trip
// invariants: its Markdown pushes, to well-formed storage, of the same tree,
// which pulls to the same Markdown again.
#include "markdown/placeholders.h"
#include "markdown/storage_to_markdown.h"
#include "markdown/to_storage.h"
#include "round_trip_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string markdown = velmora::storage_to_markdown(input);
  if (!markdown.empty()) {
    const unsigned char first = static_cast<unsigned char>(markdown.front());
    const unsigned char last = static_cast<unsigned char>(markdown.back());
    if (first == ' ' || first == '\n' || last == ' ' || last == '\n') std::abort();
  }
  (void)velmora::parse_page_placeholder(input);
  (void)velmora::parse_user_placeholder(input);
  (void)velmora::parse_status_placeholder(input);
  (void)velmora::parse_user_reference(input);
  // The invariants speak of well-formed bodies; the others (the HTML
  // fallback's) must only convert both ways without a crash.
  if (!velmora::testing::well_formed_storage(input)) {
    (void)velmora::markdown_to_storage(velmora::storage_to_markdown(input), false);
    return 0;
  }
  const std::string problem = velmora::testing::storage_round_trip_problem(input, velmora::testing::fuzz_checks());
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
