#include "config/keychain.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace velmora {
namespace {

// The same behaviour is expected of the in-memory keychain and of the real
// Secret Service; the real one runs only inside the test script's private
// D-Bus session (VELMORA_TEST_KEYRING=1).
class KeychainTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      if (std::getenv("VELMORA_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "no private Secret Service session";
      }
      set_keychain_backend(make_secret_service_backend());
    } else {
      set_keychain_backend(make_memory_keychain_backend());
    }
    name_ = std::string("kc-test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name_) {
      if (c == '/') c = '-';
    }
    (void)delete_keychain_credential(name_);
    (void)delete_keychain_credential(name_ + "-Work");
    (void)delete_keychain_credential(name_ + "-work");
  }
  void TearDown() override { set_keychain_backend(nullptr); }
  std::string name_;
};

TEST_P(KeychainTest, MissingEntryReadsAsNoneButIsRequired) {
  auto read = read_keychain_credential(name_);
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_FALSE(read->has_value());
  auto required = require_keychain_credential(name_);
  ASSERT_FALSE(required.ok());
  EXPECT_EQ(required.error().display(),
            "credential not found for profile; run `velmora auth login` or `velmora auth migrate`");
  EXPECT_EQ(required.error().find_cli_error(), nullptr);
}

TEST_P(KeychainTest, StoreReplacesAndDeleteReportsWhetherThereWasAnEntry) {
  ASSERT_TRUE(store_keychain_credential(name_, "first").ok());
  ASSERT_TRUE(store_keychain_credential(name_, "sécond secret").ok());
  auto read = require_keychain_credential(name_);
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(*read, "sécond secret");
  auto first = delete_keychain_credential(name_);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  auto second = delete_keychain_credential(name_);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
}

TEST_P(KeychainTest, NamesAreCaseSensitive) {
  { auto s = store_keychain_credential(name_ + "-Work", "upper"); ASSERT_TRUE(s.ok()) << s.error().display(); }
  ASSERT_TRUE(store_keychain_credential(name_ + "-work", "lower").ok());
  EXPECT_EQ(*require_keychain_credential(name_ + "-Work"), "upper");
  EXPECT_EQ(*require_keychain_credential(name_ + "-work"), "lower");
  EXPECT_TRUE(credential_store_status().ok());
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SecretService" : "Memory"; });

class FailingStatus final : public KeychainBackend {
 public:
  explicit FailingStatus(std::string text) : text_(std::move(text)) {}
  std::optional<KeychainFailure> open(const std::string&, const std::string&) override { return {}; }
  std::optional<KeychainFailure> read(const std::string&, const std::string&, std::string&) override {
    return KeychainFailure{false, "boom"};
  }
  std::optional<KeychainFailure> store(const std::string&, const std::string&,
                                       const std::string&) override {
    return KeychainFailure{false, "boom"};
  }
  std::optional<KeychainFailure> remove(const std::string&, const std::string&) override {
    return KeychainFailure{false, "boom"};
  }
  std::optional<KeychainFailure> status() override { return KeychainFailure{false, text_}; }

 private:
  std::string text_;
};

TEST(KeychainStatusTest, StatusTextsAndOperationFailures) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.secrets was not provided",
       "OS credential store is unavailable: no Secret Service provider is running"},
      {"Secret Service is locked",
       "OS credential store is unavailable: Secret Service is locked"},
  };
  for (const auto& c : cases) {
    set_keychain_backend(std::make_unique<FailingStatus>(c.text));
    auto status = credential_store_status();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().display(), c.message);
  }
  EXPECT_EQ(read_keychain_credential("p").error().display(),
            "failed to read OS-keychain credential: boom");
  EXPECT_EQ(store_keychain_credential("p", "s").error().display(),
            "failed to store OS-keychain credential: boom");
  EXPECT_EQ(delete_keychain_credential("p").error().display(),
            "failed to delete OS-keychain credential: boom");
  set_keychain_backend(nullptr);
}

// The keychain's library is loaded when first used; where it cannot be,
// every operation and the status check say which file and why, and no
// call reads as a missing entry.
TEST(KeychainStatusTest, AMissingLibraryFailsEachCallNamingIt) {
  set_keychain_backend(make_secret_service_backend("libvelmora-absent-secret.so.0"));
  const std::string why = "the Secret Service library libvelmora-absent-secret.so.0 could not be loaded: ";
  auto status = credential_store_status();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().display().starts_with("OS credential store is unavailable: " + why))
      << status.error().display();
  for (const auto& failure : {read_keychain_credential("p").error().display(),
                              require_keychain_credential("p").error().display(),
                              store_keychain_credential("p", "s").error().display(),
                              delete_keychain_credential("p").error().display()}) {
    EXPECT_TRUE(failure.starts_with("failed to open OS-keychain credential: " + why)) << failure;
    EXPECT_NE(failure.find("libvelmora-absent-secret.so.0: cannot open shared object file"), std::string::npos)
        << failure;
  }
  set_keychain_backend(nullptr);
}

// Runs only as the child of NoSecretServiceProvider, on a bus of its own.
TEST(KeychainStatusTest, NoSecretServiceProviderChild) {
  if (std::getenv("VELMORA_NO_PROVIDER_CHILD") == nullptr) GTEST_SKIP() << "child only";
  set_keychain_backend(make_secret_service_backend());
  auto status = credential_store_status();
  set_keychain_backend(nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display(),
            "OS credential store is unavailable: no Secret Service provider is running");
}

// A D-Bus session with no service directories has no Secret Service to
// start; the status check must say so. The check runs in a child process,
// since a process keeps its first session-bus connection.
TEST(KeychainStatusTest, NoSecretServiceProvider) {
  namespace fs = std::filesystem;
  if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dbus-daemon";
  fs::path dir = fs::temp_directory_path() / ("velmora-bus-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream conf(dir / "bus.conf");
    conf << "<busconfig><type>session</type><listen>unix:dir=" << dir.string()
         << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>";
  }
  std::string cmd = "dbus-daemon --config-file=" + (dir / "bus.conf").string() +
                    " --fork --print-address=1 --print-pid=1 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {0};
  std::string address, pid;
  if (fgets(line, sizeof line, p)) address = line;
  if (fgets(line, sizeof line, p)) pid = line;
  pclose(p);
  while (!address.empty() && address.back() == '\n') address.pop_back();
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  ASSERT_FALSE(address.empty());
  std::string child = "DBUS_SESSION_BUS_ADDRESS='" + address +
                      "' VELMORA_NO_PROVIDER_CHILD=1 /proc/" + std::to_string(::getpid()) +
                      "/exe --gtest_filter=KeychainStatusTest.NoSecretServiceProviderChild"
                      " >/dev/null 2>&1";
  int rc = std::system(child.c_str());
  if (!pid.empty()) {
    // The daemon removes its socket as it ends; let it finish first.
    const pid_t daemon = static_cast<pid_t>(std::stol(pid));
    ::kill(daemon, SIGTERM);
    for (int i = 0; i < 200 && ::kill(daemon, 0) == 0; ++i) ::usleep(10000);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  EXPECT_EQ(rc, 0) << "the child's check failed; run it with VELMORA_NO_PROVIDER_CHILD=1";
}

}  // namespace
}  // namespace velmora
