// A fake site, a Data Center provider on it and a temporary sync root.
#pragma once

#include <unistd.h>

#include "apply_fixture.h"
#include "provider/provider.h"
#include "sync/apply.h"

namespace velmora::apply_test {

inline ResolvedProfile fake_profile(const std::string& url, bool read_only = false) {
  ResolvedProfile p;
  p.name = "work";
  p.provider = ProviderKind::DataCenter;
  p.base_url = url;
  p.api_path = "/rest/api";
  p.auth = AuthConfig::bearer("test-token");
  p.credential_store = "file";
  p.token_kind = "classic";
  p.read_only = read_only;
  return p;
}

// As the command runs it: the tree read once, then applied.
inline Result<std::vector<PlanItem>> load_and_apply(const Provider& provider, const fs::path& root, bool allow_lossy,
                                                    bool delete_remote, bool force) {
  VM_TRY(tree, load_apply_tree(root));
  return apply_sync_plan(provider, root, std::move(tree), allow_lossy, delete_remote, force);
}

class ApplyTest : public ::testing::Test {
 public:  // reached from the lambdas of table-driven cases
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmora-apply-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    site_.add_space("DEV", "Development");
    provider_ = make_provider(false);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::unique_ptr<Provider> make_provider(bool read_only) {
    http::ClientOptions options;
    options.sleeper = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return new_provider(fake_profile(site_.url(), read_only), options);
  }

  Result<std::vector<PlanItem>> apply(bool delete_remote = false, bool force = false, bool allow_lossy = false) {
    return load_and_apply(*provider_, root_, allow_lossy, delete_remote, force);
  }

  std::size_t writes() const { return site_.writes(); }

  // Every file of the tree with its bytes, to show nothing local changed.
  std::map<std::string, std::string> tree_bytes() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file()) out[e.path().string()] = read_file(e.path());
    return out;
  }

  static const CliError& cli_of(const Error& e) {
    const CliError* c = e.find_cli_error();
    EXPECT_NE(c, nullptr) << e.display();
    static const CliError none;
    return c ? *c : none;
  }

  testing::FakeConfluence site_;
  fs::path root_;
  std::unique_ptr<Provider> provider_;
};

}  // namespace velmora::apply_test
