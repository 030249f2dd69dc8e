// The shared benchmark helpers that read callgrind's profiles.
#include "instructions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A benchmark that misses its bound lists the functions that cost most: a
// profile of two functions lists both, with their shares of all.
TEST(BenchProfile, ListsEachFunctionWithItsShare) {
  if (std::system("command -v callgrind_annotate > /dev/null 2>&1") != 0) GTEST_SKIP() << "no callgrind_annotate";
  const std::filesystem::path profile = std::filesystem::temp_directory_path() / "velmora-bench-profile-test.out";
  {
    std::ofstream out(profile);
    out << "version: 1\ncreator: test\ncmd: test\nevents: Ir\nfl=a.c\nfn=alpha\n1 300\nfn=beta\n1 100\ntotals: 400\n";
  }
  const auto shares = velmora::bench::profile_shares(profile, false);
  std::filesystem::remove(profile);
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_DOUBLE_EQ(shares[0].first, 75.0);
  EXPECT_NE(shares[0].second.find("alpha"), std::string::npos) << shares[0].second;
  EXPECT_DOUBLE_EQ(shares[1].first, 25.0);
  EXPECT_NE(shares[1].second.find("beta"), std::string::npos) << shares[1].second;
}

}  // namespace
