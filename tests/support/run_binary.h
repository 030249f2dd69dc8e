// Running a program under test as a child process, the way the end-to-end
// tests run the real binary: a chosen environment, standard input from
// /dev/null or a terminal, both outputs captured in files (or standard
// output closed), and a deadline after which the child is killed and the
// test fails.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

struct RunResult {
  int code = -1;  // the exit status; -1 when killed, signalled or not started
  std::string out;
  std::string err;

  nlohmann::json out_json() const { return nlohmann::json::parse(out); }
  nlohmann::json err_json() const { return nlohmann::json::parse(err); }
  // The "error" object of the JSON error report on the last line of
  // standard error (a question asked at a terminal may come before it), or
  // null when there is none.
  nlohmann::json error() const;
};

using Environment = std::map<std::string, std::string>;

struct RunOptions {
  // The child's whole environment; nothing is inherited.
  Environment env;
  // Where the "stdout" and "stderr" capture files go; must exist.
  std::filesystem::path scratch;
  // The working directory of the child; unchanged when empty.
  std::optional<std::filesystem::path> cwd;
  // When set, standard input is a terminal that receives these bytes;
  // otherwise it is /dev/null.
  std::optional<std::string> tty_input;
  // Starts the child with standard output closed (as `>&-` does); the
  // result's `out` is then empty.
  bool close_stdout = false;
  // Standard output goes to this file instead (such as /dev/full, where
  // every write fails); the result's `out` is then empty.
  std::optional<std::filesystem::path> stdout_file;
  std::chrono::seconds deadline{30};
};

// Runs `binary` with `args`. A child still running at the deadline is
// killed and the current test fails.
RunResult run_binary(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options);

// PATH, HOME and XDG_CONFIG_HOME for a run in a private home.
Environment base_env(const std::filesystem::path& home, const std::filesystem::path& config_home);

// `base_env` plus a data-center profile with a bearer token taken from the
// environment only, pointing at `site_url`.
Environment profile_env(const std::filesystem::path& home, const std::filesystem::path& config_home,
                        const std::string& site_url);

// A run in the private `home` (its scratch and working directory) against
// the site at `site_url` through `profile_env`, on Cloud when `cloud`.
RunOptions site_run_options(const std::filesystem::path& home, const std::string& site_url, bool cloud);

// Writes `config` as the program's config.json below `config_home` (the
// XDG_CONFIG_HOME of the run), readable by the owner only.
void write_config(const std::filesystem::path& config_home, const nlohmann::json& config);

// A fresh, empty directory in the temporary directory, named after `prefix`,
// the process and the running test.
std::filesystem::path fresh_test_dir(const std::string& prefix);

std::string read_text(const std::filesystem::path& path);

// Writes `text` as the whole file at `path`, creating its folders.
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace velmora::testing
