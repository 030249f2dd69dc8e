// Fuzzes the pull conversion: it must never crash, hang or leave white space
// at either end of its result, and the placeholder parsers must accept any
// text. A body that is well-formed storage must keep the round-trip
// invariants: its Markdown pushes, to well-formed storage, of the same tree,
// which pulls to the same Markdown again.
#include "markdown/placeholders.h"
#include "markdown/pull/storage_to_markdown.h"
#include "round_trip_check.h"

#include <cstddef>
#include <cstdint>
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
  velmora::testing::fuzz_round_trip(input);
  return 0;
}
