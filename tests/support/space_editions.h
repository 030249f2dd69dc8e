// The end-to-end tests that run over every test space run each one on a
// Data Center site and on a Cloud site: the parameter they share, and the
// names their cases get ("realistic_DataCenter", "othertools_Cloud").
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>

namespace velmora::testing {

enum class Edition { DataCenter, Cloud };

inline void PrintTo(Edition edition, std::ostream* os) {
  *os << (edition == Edition::Cloud ? "Cloud" : "DataCenter");
}

// A test space of fixtures/spaces and the edition of the site it is on.
using SpaceEdition = std::tuple<std::string, Edition>;

inline auto every_space_and_edition() {
  return ::testing::Combine(::testing::Values("realistic", "other-tools", "cloud-editor", "exports"),
                            ::testing::Values(Edition::DataCenter, Edition::Cloud));
}

inline std::string space_edition_name(const ::testing::TestParamInfo<SpaceEdition>& info) {
  std::string name = std::get<0>(info.param);
  std::erase(name, '-');
  return name + (std::get<1>(info.param) == Edition::Cloud ? "_Cloud" : "_DataCenter");
}

}  // namespace velmora::testing
