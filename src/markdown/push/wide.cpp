/*
 * Finds a string or the first disallowed control character in a text, with AVX2 where the
 * processor has it. The public functions choose the route on each call from a flag set once during
 * static initialisation. The vector loops take whole 32-byte blocks and leave the tail to ordinary
 * code, so they need no padding after the text.
 */
#include "markdown/push/wide.h"

#include "markdown/text_util.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmora::push::wide {

namespace {

std::size_t find_control_narrow(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    // Eight bytes at a time while none is below 0x20.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // The top bit of a byte survives when the byte is below 0x20; `~word` drops bytes from 0x80
      // up. A borrow can also mark the byte after a real hit, so this only tells that one exists.
      if (((word - 0x2020202020202020ULL) & ~word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
  }
  return s.size();
}

}  // namespace

#if defined(__x86_64__)

namespace {

const bool kAvailable = __builtin_cpu_supports("avx2");

__attribute__((target("avx2"))) bool holds_avx2(std::string_view s, std::string_view needle, std::size_t key) {
  const __m256i first = _mm256_set1_epi8(needle[key]), second = _mm256_set1_epi8(needle[key + 1]);
  const char* const data = s.data();
  // `p` is where the pair would stand, `key` bytes into the needle; each
  // block is read with the byte after it.
  std::size_t p = key;
  // Strictly less, because `next` reads up to `p + 32`.
  for (; p + 32 < s.size(); p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 1));
    auto bits = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(v, first), _mm256_cmpeq_epi8(next, second))));
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t begin = p + static_cast<std::size_t>(__builtin_ctz(bits)) - key;
      // The size test comes first: a pair near the end may match where the rest of the needle
      // would run past `s`.
      if (begin + needle.size() <= s.size() && std::memcmp(data + begin, needle.data(), needle.size()) == 0)
        return true;
    }
  }
  // `p - key` is the first start not yet tried: with `key` 2 and 100 bytes, the blocks cover
  // starts 0 to 95 and `p` ends at 98, so the search resumes at 96.
  return s.find(needle, p - key) != std::string_view::npos;
}

__attribute__((target("avx2"))) std::size_t find_control_avx2(std::string_view s, std::size_t p) {
  const __m256i below = _mm256_set1_epi8(0x1F), tab = _mm256_set1_epi8('\t'), lf = _mm256_set1_epi8('\n'),
                cr = _mm256_set1_epi8('\r');
  for (; p + 32 <= s.size(); p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data() + p));
    // The unsigned maximum equals 0x1F just for bytes up to 0x1F; AVX2's signed comparison would
    // count UTF-8 bytes from 0x80 as negative.
    const __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(v, below), below);
    const __m256i allowed = _mm256_or_si256(_mm256_cmpeq_epi8(v, tab),
                                            _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr)));
    const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(allowed, control)));
    if (bits != 0) return p + static_cast<std::size_t>(__builtin_ctz(bits));
  }
  return find_control_narrow(s, p);
}

}  // namespace

bool available() { return kAvailable; }

std::size_t find_control(std::string_view s, std::size_t from) {
  return kAvailable ? find_control_avx2(s, from) : find_control_narrow(s, from);
}

bool holds(std::string_view s, std::string_view needle, std::size_t key) {
  // The pair needs `needle[key + 1]` to exist, so shorter needles take the ordinary search.
  if (!kAvailable || needle.size() < key + 2 || s.size() < needle.size()) return text::contains(s, needle);
  return holds_avx2(s, needle, key);
}

#else

bool available() { return false; }

bool holds(std::string_view s, std::string_view needle, std::size_t) { return text::contains(s, needle); }

std::size_t find_control(std::string_view s, std::size_t from) { return find_control_narrow(s, from); }

#endif

}  // namespace velmora::push::wide
