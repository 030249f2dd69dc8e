#pragma once
// A test of the real binary against a fake Data Center site of one space,
// in a fresh private home removed after the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fake_confluence.h"
#include "run_binary.h"

namespace velmora::testing {

class SiteTest : public ::testing::Test {
 protected:
  SiteTest(std::string home_prefix, std::string space_key, std::string space_name)
      : home_prefix_(std::move(home_prefix)), space_key_(std::move(space_key)), space_name_(std::move(space_name)) {}

  void SetUp() override {
    home_ = fresh_test_dir(home_prefix_);
    std::filesystem::create_directories(home_ / "config");
    site_.add_space(space_key_, space_name_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  RunResult run(const std::vector<std::string>& args) {
    return run_binary(VELMORA_BINARY, args, site_run_options(home_, site_.url(), false));
  }

  FakeConfluence site_;
  std::filesystem::path home_;

 private:
  std::string home_prefix_, space_key_, space_name_;
};

}  // namespace velmora::testing
