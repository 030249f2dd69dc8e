// Loads an exact-output golden file of the records tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace velmora::testing {

inline std::string golden(const std::string& name) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/records/golden/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velmora::testing
