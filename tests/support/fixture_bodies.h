// Every fixture and fuzz corpus file of the source tree, for the tests that
// hold a reading to another on every body the project keeps.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::testing {

// Calls `each(path, body)` for every file below a "fixtures" or "corpus"
// folder of tests/ and fuzz/.
template <class Each>
void for_each_fixture_body(Each each) {
  namespace fs = std::filesystem;
  for (const char* dir : {"tests", "fuzz"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(VELMORA_SOURCE_DIR) / dir)) {
      const std::string path = e.path().string();
      if (!e.is_regular_file() ||
          (path.find("/fixtures/") == std::string::npos && path.find("/corpus/") == std::string::npos))
        continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      each(path, ss.str());
    }
  }
}

}  // namespace velmora::testing
