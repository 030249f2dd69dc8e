// Any input converts, and the result keeps the shape the tidy pass promises.
// The pull fallback built on it must give Markdown that pushes, to
// well-formed storage (the round-trip check, which for a body that is not
// well-formed asks nothing more).
#include "downwrite/common.h"
#include "downwrite/lib.h"
#include "round_trip_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string md = downwrite::parse_html(html);
  if (!md.empty() && (md.front() == '\n' || downwrite::trailing_space_len(md) != 0)) std::abort();
  if (md.find("\n\n\n") != std::string::npos) std::abort();
  if (!downwrite::is_valid_utf8(md)) std::abort();
  const std::string problem = velmora::testing::storage_round_trip_problem(html, velmora::testing::fuzz_checks());
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
