#include "config/config_store.h"
#include "config/token_expiry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <date/date.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("velmora-config-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path file() const { return root_ / "velmora-cli" / "config.json"; }
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write_file(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(file().parent_path())) {
      if (e.path().filename() != "config.json") out.push_back(e.path().filename().string());
    }
    return out;
  }
  fs::path root_;
};

TEST_F(ConfigStoreTest, MissingFileLoadsEmptyAndSavesPrivately) {
  auto config = load_config();
  ASSERT_TRUE(config.ok()) << config.error().display();
  EXPECT_TRUE(config->profiles.empty());
  write_file("old");
  ::chmod(file().c_str(), 0644);
  ASSERT_TRUE(save_config(*config).ok());
  EXPECT_EQ(read_file(), "{\n  \"active_profile\": null,\n  \"profiles\": {}\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ConfigStoreTest, BadFilesNameThePath) {
  write_file(R"({"profiles":{"a":{"provider":"cloud","base_url":"u","api_path":"/p","auth":{"type":"basic"}}}})");
  auto config = load_config();
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().display().rfind("failed to parse config file " + file().string() + ": ", 0), 0u)
      << config.error().display();
}

TEST_F(ConfigStoreTest, FailedRenameLeavesTheOldFileAndNoTemporary) {
  write_file("{}");
  // A directory in place of the file makes the rename fail.
  fs::remove(file());
  fs::create_directories(file() / "blocker");
  auto status = save_config(AppConfig{});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display().rfind("failed to replace " + file().string() + ": ", 0), 0u);
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_TRUE(leftovers().empty());
}

TEST(ProfileEditsTest, RemoveUseAndUpsert) {
  AppConfig config;
  for (const char* n : {"a", "b", "c"}) upsert_active_profile(config, n, ProfileConfig{});
  ASSERT_TRUE(use_profile(config, "b").ok());
  ASSERT_TRUE(remove_profile(config, "b").ok());
  EXPECT_EQ(config.active_profile, "a");
  ASSERT_TRUE(remove_profile(config, "c").ok());
  EXPECT_EQ(config.active_profile, "a");
  auto missing = use_profile(config, "A");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "profile `A` not found");
  EXPECT_EQ(missing.error().find_cli_error()->kind, CliErrorKind::NotFound);
  EXPECT_EQ(config.active_profile, "a");
  ASSERT_TRUE(remove_profile(config, "a").ok());
  EXPECT_FALSE(config.active_profile.has_value());
}

TEST(TokenExpiryTest, StatusAroundTheBoundaries) {
  using namespace std::chrono;
  auto now = date::sys_days{date::year{2024} / 2 / 28} + hours(23) + minutes(59);
  struct Case {
    std::optional<std::string> text;
    const char* status;
  } cases[] = {
      {std::nullopt, "unknown"}, {"", "invalid"},          {"2024-13-01", "invalid"},
      {"2024-02-30", "invalid"}, {"2024-02-27", "expired"}, {"2024-02-28", "expiring-soon"},
      {"2024-03-29", "expiring-soon"},  // 30 days ahead
      {"2024-03-30", "valid"},          // 31 days ahead
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_expiry_status(c.text, now), c.status) << c.text.value_or("<none>");
  }
  EXPECT_EQ(token_expiry_date(1, now), "2024-02-29");
  EXPECT_EQ(token_expiry_date(90, date::sys_days{date::year{2024} / 12 / 15}), "2025-03-15");
}

}  // namespace
}  // namespace velmora
