#include "run_binary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmora::testing {

namespace fs = std::filesystem;
using nlohmann::json;

json RunResult::error() const {
  std::string line = err;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (auto nl = line.rfind('\n'); nl != std::string::npos) line = line.substr(nl + 1);
  if (auto brace = line.find("{\"error\""); brace != std::string::npos) line = line.substr(brace);
  auto e = json::parse(line, nullptr, false);
  return e.is_object() && e.contains("error") ? e["error"] : json();
}

RunResult run_binary(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options) {
  // Everything the child needs is built before fork, so the child only
  // makes system calls.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : options.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const fs::path out_path = options.scratch / "stdout";
  const fs::path err_path = options.scratch / "stderr";
  int master = -1, slave = -1;
  if (options.tty_input && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "no terminal for standard input";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (master >= 0) {
      ::close(master);
      ::close(slave);
    }
    ADD_FAILURE() << "fork failed";
    return {};
  }
  if (pid == 0) {
    if (options.cwd && ::chdir(options.cwd->c_str()) != 0) ::_exit(126);
    int in = options.tty_input ? slave : ::open("/dev/null", O_RDONLY);
    int out = ::open(options.stdout_file ? options.stdout_file->c_str() : out_path.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    if (options.close_stdout) {
      ::close(out);
      ::close(1);
    } else {
      ::dup2(out, 1);
    }
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (options.tty_input) {
    ::close(slave);
    (void)::write(master, options.tty_input->data(), options.tty_input->size());
  }
  int status = 0;
  bool finished = false;
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!finished) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << binary << " did not finish within " << options.deadline.count() << " s";
  }
  if (master >= 0) ::close(master);
  RunResult r;
  r.code = finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = options.stdout_file ? std::string() : read_text(out_path);
  r.err = read_text(err_path);
  return r;
}

Environment base_env(const fs::path& home, const fs::path& config_home) {
  return {{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"XDG_CONFIG_HOME", config_home.string()}};
}

Environment profile_env(const fs::path& home, const fs::path& config_home, const std::string& site_url) {
  Environment env = base_env(home, config_home);
  env["VELMORA_DOMAIN"] = site_url;
  env["VELMORA_PROVIDER"] = "data-center";
  env["VELMORA_AUTH_TYPE"] = "bearer";
  env["VELMORA_TOKEN"] = "test-token";
  return env;
}

RunOptions site_run_options(const fs::path& home, const std::string& site_url, bool cloud) {
  RunOptions options;
  options.env = profile_env(home, home / "config", site_url);
  if (cloud) options.env["VELMORA_PROVIDER"] = "cloud";
  options.scratch = home;
  options.cwd = home;
  return options;
}

void write_config(const fs::path& config_home, const json& config) {
  const fs::path file = config_home / "velmora-cli" / "config.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << config.dump(2);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

fs::path fresh_test_dir(const std::string& prefix) {
  // A parameterised test's name holds a "/", which would leave the folder
  // above the one removed behind.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const fs::path dir = fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace velmora::testing
