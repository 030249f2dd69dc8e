// The rollback paths of profile add and profile remove, run in-process with
// a keychain that fails on purpose.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands/auth.h"
#include "cli/handlers.h"
#include "config/config_store.h"
#include "config/keychain.h"
#include "setup/configure_profile.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class FailingKeychain final : public KeychainBackend {
 public:
  explicit FailingKeychain(fs::path dir) : inner_(make_memory_keychain_backend()), dir_(std::move(dir)) {}
  std::optional<KeychainFailure> open(const std::string& s, const std::string& a) override {
    return inner_->open(s, a);
  }
  std::optional<KeychainFailure> read(const std::string& s, const std::string& a, std::string& out) override {
    return inner_->read(s, a, out);
  }
  std::optional<KeychainFailure> store(const std::string& s, const std::string& a,
                                       const std::string& secret) override {
    auto r = inner_->store(s, a, secret);
    if (break_save_after_store) {
      break_save_after_store = false;
      fs::rename(dir_, fs::path(dir_.string() + ".away"));
      std::ofstream(dir_) << "";
    }
    return r;
  }
  std::optional<KeychainFailure> remove(const std::string& s, const std::string& a) override {
    if (fail_remove) return KeychainFailure{false, "the collection is locked"};
    return inner_->remove(s, a);
  }
  std::optional<KeychainFailure> status() override { return std::nullopt; }
  bool fail_remove = false;
  bool break_save_after_store = false;

 private:
  std::unique_ptr<KeychainBackend> inner_;
  fs::path dir_;
};

class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"VELMORA_PROFILE", "VELMORA_API_TOKEN", "VELMORA_TOKEN", "VELMORA_PASSWORD",
                          "VELMORA_BEARER_TOKEN", "VELMORA_DOMAIN", "VELMORA_READ_ONLY"}) {
      unsetenv(v);
    }
    root_ = fs::temp_directory_path() / ("velmora-handlers-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "velmora-cli");
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    auto kc = std::make_unique<FailingKeychain>(root_ / "velmora-cli");
    kc_ = kc.get();
    set_keychain_backend(std::move(kc));
  }
  void TearDown() override {
    set_keychain_backend(nullptr);
    fs::remove_all(root_);
  }
  std::string config_text() const {
    std::ifstream in(root_ / "velmora-cli" / "config.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  Status add(const std::string& name, const std::string& token) {
    ProfileCommand cmd;
    ProfileAddArgs args;
    args.name = name;
    args.profile_input.domain = "https://wiki.example.com";
    args.profile_input.token = token;
    args.profile_input.non_interactive = true;
    cmd.value = ProfileCommand::Add{std::move(args)};
    CommandContext ctx;
    ctx.format = OutputFormat::Json;
    return run_profile_command(ctx, cmd);
  }
  fs::path root_;
  FailingKeychain* kc_ = nullptr;
};

TEST_F(HandlersTest, RemoveRestoresTheProfileWhenTheKeychainRefusesToDelete) {
  ASSERT_TRUE(add("work", "s1").ok());
  ASSERT_TRUE(add("other", "s2").ok());
  const std::string before = config_text();
  kc_->fail_remove = true;
  ProfileCommand cmd;
  cmd.value = ProfileCommand::Remove{"work"};
  CommandContext ctx;
  ctx.yes = true;
  ctx.format = OutputFormat::Json;
  Status removed = run_profile_command(ctx, cmd);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().display(),
            "credential cleanup failed; profile `work` was restored: failed to delete OS-keychain "
            "credential: the collection is locked");
  EXPECT_EQ(config_text(), before);
  EXPECT_EQ(*require_keychain_credential("work"), "s1");

  kc_->fail_remove = false;
  ASSERT_TRUE(run_profile_command(ctx, cmd).ok());
  EXPECT_FALSE(read_keychain_credential("work")->has_value());
  EXPECT_FALSE(nlohmann::json::parse(config_text())["profiles"].contains("work"));
}

TEST_F(HandlersTest, AddUndoesTheKeychainWhenTheSaveFails) {
  ASSERT_TRUE(add("work", "old-secret").ok());
  kc_->break_save_after_store = true;
  ASSERT_FALSE(add("work", "new-secret").ok());
  EXPECT_EQ(*require_keychain_credential("work"), "old-secret");
  const fs::path dir = root_ / "velmora-cli";
  fs::remove(dir);
  fs::rename(fs::path(dir.string() + ".away"), dir);
  EXPECT_NE(config_text().find("\"work\""), std::string::npos);
  kc_->break_save_after_store = true;
  ASSERT_FALSE(add("fresh", "new-secret").ok());
  EXPECT_FALSE(read_keychain_credential("fresh")->has_value());
}

TEST(TokenFromStdin, OnlyLineEndsAreRemoved) {
  struct C { const char* in; const char* token; };
  for (auto [in, token] : {C{"abc\r\n", "abc"}, C{"  abc \n\r\n", "  abc "}, C{"\n\r\n", nullptr},
                           C{"", nullptr}}) {
    std::FILE* f = std::tmpfile();
    std::fputs(in, f);
    std::rewind(f);
    ProfileInputArgs args;
    args.token_stdin = true;
    auto got = read_token_from_stdin(args, std::string("n"), f);
    std::fclose(f);
    if (token == nullptr) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().find_cli_error()->message, "token read from stdin is empty");
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got->token, token);
      EXPECT_EQ(*got->name, "n");
    }
  }
}

TEST(DescribeAuth, NeverShowsTheSecret) {
  ResolvedProfile p;
  p.auth = AuthConfig::basic("me", "");
  auto [st, text] = describe_auth(p);
  EXPECT_EQ(st, CheckStatus::Fail);
  EXPECT_EQ(text, "basic auth configured for `me` with a missing token token");
  p.auth = AuthConfig::bearer("   ");
  auto [st2, text2] = describe_auth(p);
  EXPECT_EQ(st2, CheckStatus::Fail);
  EXPECT_EQ(text2, "bearer auth configured with a 3-character secret");
  p.auth = AuthConfig::bearer("s\u00e9cr\u00e9t");
  auto [st3, text3] = describe_auth(p);
  EXPECT_EQ(st3, CheckStatus::Pass);
  EXPECT_EQ(text3, "bearer auth configured with a 6-character secret");
}

}  // namespace
}  // namespace velmora
