// Any input converts, and the result keeps the shape the tidy pass promises.
// Pull and push of the body must not crash either, and a body that is
// well-formed storage must keep the round-trip invariants. A body that is
// not (the pull fallback's) must pull into Markdown that pushes back to
// well-formed storage, so that the page can be applied again.
#include "downwrite/common.h"
#include "downwrite/lib.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/push/to_storage.h"
#include "round_trip_check.h"
#include "sync/legacy_pull.h"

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
  velmora::testing::fuzz_round_trip(html);
  if (!velmora::testing::well_formed_storage(html)) {
    const std::string pulled = velmora::checked_storage_to_markdown(html);
    auto pushed = velmora::markdown_to_storage(pulled, true);
    if (pushed.ok() && !velmora::testing::well_formed_storage(*pushed)) {
      std::fprintf(stderr, "fallback Markdown pushes to storage that is not well-formed:\n%s\n---\n%s\n",
                   pulled.c_str(), pushed->c_str());
      std::abort();
    }
  }
  return 0;
}
