/*
 * Scores how alike two texts are and picks the best-scoring candidate for a typed word.
 * most_similar runs jaro_similarity on one candidate after another; that function first turns both
 * texts into code points, so a multi-byte letter counts as one unit. The score then comes from two
 * passes: one pairs equal units that lie close together, the other counts the pairs that are out
 * of order.
 */
#include "cli/jaro.h"

#include <algorithm>
#include <cstdint>

namespace velmora::cli {
namespace {

// Code points of UTF-8 text; a byte that does not start a valid sequence
// counts as one unit of its own.
std::vector<std::uint32_t> code_points(std::string_view s) {
  std::vector<std::uint32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      // Unicode ends at 0x10FFFF, so a stray byte moved to 0x110000 and above equals only the same
      // stray byte, never a real character.
      out.push_back(0x110000u + c);
      ++i;
      continue;
    }
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool bad = false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) { bad = true; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (bad) {
      out.push_back(0x110000u + c);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace

double jaro_similarity(std::string_view a_text, std::string_view b_text) {
  auto a = code_points(a_text);
  auto b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  if (a.size() == 1 && b.size() == 1) return a[0] == b[0] ? 1.0 : 0.0;
  // Equal units pair up only within this distance: two texts of 6 units give 6 / 2 - 1 = 2.
  std::size_t window = std::max(a.size(), b.size()) / 2;
  window = window > 0 ? window - 1 : 0;
  std::vector<bool> b_used(b.size(), false);
  std::vector<bool> a_matched(a.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!b_used[j] && a[i] == b[j]) {
        b_used[j] = true;
        a_matched[i] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_used[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  double m = static_cast<double>(matches);
  // A swap shows up at two positions, hence the half: "martha" and "marhta" have 6 matches and 2
  // differing positions, so t is 1 and the score is (1 + 1 + 5/6) / 3, about 0.944.
  double t = static_cast<double>(transpositions) / 2.0;
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

std::optional<std::string> most_similar(std::string_view typed,
                                        const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  double best_score = 0.7;
  for (const auto& c : candidates) {
    double score = jaro_similarity(typed, c);
    if (score > best_score) {
      best_score = score;
      best = c;
    }
  }
  return best;
}

}  // namespace velmora::cli
