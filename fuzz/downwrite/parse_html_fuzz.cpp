// Any input converts, and the result keeps the shape the tidy pass promises.
// Pull and push of the body must not crash either, and a body that is
// well-formed storage must keep the round-trip invariants.
#include "downwrite/common.h"
#include "downwrite/lib.h"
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
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string md = downwrite::parse_html(html);
  if (!md.empty() && (md.front() == '\n' || downwrite::trailing_space_len(md) != 0)) std::abort();
  if (md.find("\n\n\n") != std::string::npos) std::abort();
  if (!downwrite::is_valid_utf8(md)) std::abort();
  // The invariants speak of well-formed bodies; the others (the HTML
  // fallback's) must only convert both ways without a crash.
  if (!velmora::testing::well_formed_storage(html)) {
    (void)velmora::markdown_to_storage(velmora::storage_to_markdown(html), false);
    return 0;
  }
  const std::string problem = velmora::testing::storage_round_trip_problem(html, velmora::testing::fuzz_checks());
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
