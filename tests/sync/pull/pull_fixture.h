// A temporary directory and a Data Center provider on a fresh fake site.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fake_confluence.h"
#include "provider/provider.h"
#include "records/profile.h"

namespace velmora::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every name directly in `dir`, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Names in `dir` that start with `prefix`.
inline std::vector<std::string> leftovers(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& name : names_in(dir))
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  return out;
}

class PullTest : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("velmora-sync-pull-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    site_.add_space("DEV", "Development");
    ResolvedProfile p;
    p.name = "work";
    p.provider = ProviderKind::DataCenter;
    p.base_url = site_.url();
    p.api_path = "/rest/api";
    p.auth = AuthConfig::bearer("test-token");
    p.credential_store = "file";
    p.token_kind = "classic";
    http::ClientOptions options;
    options.sleeper = [](std::chrono::milliseconds, std::stop_token) { return true; };
    provider_ = new_provider(std::move(p), std::move(options));
  }
  void TearDown() override { fs::remove_all(root_); }

  FakeConfluence site_;
  std::unique_ptr<Provider> provider_;
  fs::path root_;
};

}  // namespace velmora::testing
