// markdown_to_storage must never crash, must give the same output cut into
// pieces as whole, and on input without raw HTML,
// entities, raw storage blocks or invalid text its output must be
// well-formed XML. What apply would send for it must keep the round-trip
// invariants as a storage body: it pulls to Markdown that pushes to the same
// tree, and pulls to the same Markdown again.
#include "markdown/push/to_storage.h"
#include "round_trip_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool valid_utf8_without_controls(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    std::size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
    if (n == 0 || c > 0xF4 || i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    // Overlong forms, surrogates, non-characters U+FFFE and U+FFFF.
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d >= 0x90)) {
      return false;
    }
    if (c == 0xEF && d == 0xBF && (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool checkable = input.find_first_of("<&") == std::string_view::npos &&
                         input.find("velmora-storage") == std::string_view::npos &&
                         valid_utf8_without_controls(input);
  for (bool lossy : {false, true}) {
    // Rendered in pieces wherever it can be cut, the body converts to the
    // whole rendering's bytes, or fails as it does.
    velmora::set_push_piece_bytes(1);
    auto pieces = velmora::markdown_to_storage(input, lossy);
    velmora::set_push_piece_bytes(0);
    auto result = velmora::markdown_to_storage(input, lossy);
    if (pieces.ok() != result.ok()) std::abort();
    if (!result.ok()) {
      if (pieces.error().display() != result.error().display() ||
          velmora::conversion_error_line(pieces.error()) != velmora::conversion_error_line(result.error()))
        std::abort();
      continue;
    }
    if (*pieces != *result) std::abort();
    const bool well_formed = velmora::testing::well_formed_storage(*result);
    if (checkable && !well_formed) std::abort();
    if (lossy || !well_formed) continue;
    // The round trip starts from what apply would send: the links the
    // conversion leaves as placeholders written back as storage links.
    auto sent = velmora::testing::push_as_apply(input);
    if (sent.ok() && velmora::testing::well_formed_storage(*sent)) velmora::testing::fuzz_round_trip(*sent);
  }
  return 0;
}
