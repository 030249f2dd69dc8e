// Table-driven conversion cases shared by the downwrite tests.
#pragma once

#include "downwrite/lib.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace downwrite_test {

struct Case {
  const char* name;
  std::string html;
  std::string markdown;
};

inline std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

inline std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class Conversion : public testing::TestWithParam<Case> {};

}  // namespace downwrite_test

#define DOWNWRITE_CASES(suite, ...)                                                            \
  class suite : public downwrite_test::Conversion {};                                          \
  TEST_P(suite, Converts) { EXPECT_EQ(downwrite::parse_html(GetParam().html), GetParam().markdown); } \
  INSTANTIATE_TEST_SUITE_P(Cases, suite, testing::Values(__VA_ARGS__), downwrite_test::case_name)
