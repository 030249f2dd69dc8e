/*
 * Checks the similarity score and the choice of the closest candidate.
 */
#include <gtest/gtest.h>

#include "cli/jaro.h"

namespace velmora::cli {
namespace {

TEST(Jaro, KnownValuesAndThreshold) {
  EXPECT_DOUBLE_EQ(jaro_similarity("json", "json"), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("", ""), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("", "a"), 0.0);
  // All 6 letters match with one swapped pair: (6/6 + 6/6 + 5/6) / 3 = 0.944444.
  EXPECT_NEAR(jaro_similarity("martha", "marhta"), 0.944444, 1e-5);
  EXPECT_NEAR(jaro_similarity("dixon", "dicksonx"), 0.766667, 1e-5);
  EXPECT_DOUBLE_EQ(jaro_similarity("JSON", "json"), 0.0);  // case counts
  EXPECT_EQ(most_similar("jsn", {"auto", "text", "json"}), "json");
  EXPECT_FALSE(most_similar("JSON", {"auto", "text", "json"}));
  EXPECT_FALSE(most_similar("zzz", {}));
}

}  // namespace
}  // namespace velmora::cli
