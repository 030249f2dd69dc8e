// The storage bodies of the realistic test space (the one the end-to-end
// round trip pulls, edits and applies), which the conversion benchmarks
// measure: what real spaces hold, legacy pages included.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::bench {

// Its pages in file name order.
inline const std::vector<std::string>& realistic_pages() {
  static const std::vector<std::string> pages = [] {
    namespace fs = std::filesystem;
    std::vector<fs::path> paths;
    const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "tests/support/fixtures/spaces/realistic";
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".xml") paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> bodies;
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      bodies.push_back(ss.str());
    }
    return bodies;
  }();
  return pages;
}

inline std::size_t total_bytes(const std::vector<std::string>& texts) {
  return std::accumulate(texts.begin(), texts.end(), std::size_t{0},
                         [](std::size_t n, const std::string& t) { return n + t.size(); });
}

// `texts` joined, `separator` after each, over and over to at least
// `target` bytes: one large page of the same mix.
inline std::string repeated(const std::vector<std::string>& texts, std::size_t target,
                            const std::string& separator = "") {
  std::string joined;
  while (joined.size() < target)
    for (const std::string& t : texts) joined += t + separator;
  return joined;
}

}  // namespace velmora::bench
