// The fish completions the real binary writes, asked of fish itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

namespace fs = std::filesystem;
using velmora::testing::RunResult;

constexpr const char* kFish = "/usr/bin/fish";

class FishCompletionsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kFish)) GTEST_SKIP() << "fish is not installed";
    dir_ = velmora::testing::fresh_test_dir("velmora-completions-e2e");
    options_.env = velmora::testing::base_env(dir_, dir_ / "config");
    options_.scratch = dir_;
    RunResult script = velmora::testing::run_binary(VELMORA_BINARY, {"completions", "fish"}, options_);
    ASSERT_EQ(script.code, 0) << script.err;
    std::ofstream(dir_ / "velmora.fish") << script.out;
    fs::create_directories(dir_ / "work");
    std::ofstream(dir_ / "work" / "notes.txt") << "x";
    options_.cwd = dir_ / "work";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The candidates fish offers for `line` (text up to the cursor), one per line.
  std::string complete(const std::string& line) {
    RunResult r = velmora::testing::run_binary(
        kFish, {"--no-config", "-c", "source " + (dir_ / "velmora.fish").string() + "; complete -C '" + line + "'"},
        options_);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }

  fs::path dir_;
  velmora::testing::RunOptions options_;
};

TEST_F(FishCompletionsE2E, EachCommandPathOffersItsOwnWords) {
  // `page` and `space` after `pull` are pull's subcommands, not the top-level
  // commands: the destination completes as a path.
  for (const std::string line : {"velmora pull page DOCS:Home ", "velmora pull space DOCS ",
                                 "velmora -o json pull tree 12 "}) {
    const std::string offered = complete(line);
    EXPECT_NE(offered.find("notes.txt"), std::string::npos) << line << "\n" << offered;
    EXPECT_EQ(offered.find("create"), std::string::npos) << line << "\n" << offered;
    EXPECT_EQ(offered.find("list"), std::string::npos) << line << "\n" << offered;
  }
  EXPECT_NE(complete("velmora pull ").find("space\tExport every page in a space"), std::string::npos);
  // An option's value is not a command word.
  const std::string page = complete("velmora --profile work page ");
  EXPECT_NE(page.find("create\t"), std::string::npos) << page;
  EXPECT_EQ(page.find("notes.txt"), std::string::npos) << page;
  EXPECT_NE(complete("velmora page list --limit 5 --a").find("--all"), std::string::npos);
  EXPECT_EQ(complete("velmora completions "), "bash\nelvish\nfish\npowershell\nzsh\n");
}

}  // namespace
