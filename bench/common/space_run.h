// What the sync benchmarks share: running the real binary against the fake
// server with its resource use, and a space of pages with realistic bodies.
#pragma once

#include "fake_confluence.h"
#include "page_bodies.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace velmora::bench {

struct Usage {
  int code = -1;
  double cpu_s = 0;   // user and system
  double user_s = 0;
  double wall_s = 0;
  long max_rss_mb = 0;
  long max_rss_kb = 0;
};

// Spawns `argv` (a program by its full path, then its arguments) with `env`
// and `actions`, waits for it, and tells its exit code, times and peak.
inline Usage spawn_and_wait(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                            const posix_spawn_file_actions_t* actions) {
  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> cargv, cenv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : vars) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  Usage usage;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, cargv[0], actions, nullptr, cargv.data(), cenv.data()) != 0) return usage;
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  usage.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  usage.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  usage.user_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6;
  usage.cpu_s = usage.user_s + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  usage.max_rss_kb = ru.ru_maxrss;
  usage.max_rss_mb = usage.max_rss_kb / 1024;
  return usage;
}

// Runs velmora with `args` as a Data Center profile of `site`, `home` as its
// home, and `extra_env` added to its environment; stdout and stderr go to
// files in `home`.
// A child's peak memory counts the parent's as it was when the child was
// spawned, and this process holds a whole fake site: so velmora is started
// by /usr/bin/time, a small process, which reports velmora's own peak; the
// extra variables reach velmora alone, through /usr/bin/env. With a
// `launcher` (a program by its full path, then its arguments), velmora runs
// under it.
inline Usage run_velmora(const std::filesystem::path& home, const std::string& site,
                         const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
                         const std::vector<std::string>& launcher = {}) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(), "VELMORA_DOMAIN=" + site,
                                  "VELMORA_PROVIDER=data-center", "VELMORA_AUTH_TYPE=bearer",
                                  "VELMORA_TOKEN=test-token"};
  const std::string peak_file = (home / "peak-kb.txt").string();
  const bool timed = ::access("/usr/bin/time", X_OK) == 0 && ::access("/usr/bin/env", X_OK) == 0;
  std::vector<std::string> argv;
  if (timed) {
    argv = {"/usr/bin/time", "-f", "%M", "-o", peak_file, "/usr/bin/env"};
    argv.insert(argv.end(), extra_env.begin(), extra_env.end());
  } else {
    env.insert(env.end(), extra_env.begin(), extra_env.end());
  }
  argv.insert(argv.end(), launcher.begin(), launcher.end());
  argv.push_back(VELMORA_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (home / "out.txt").string(), err = (home / "err.txt").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Usage usage = spawn_and_wait(argv, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (usage.code == -1 && usage.wall_s == 0) return usage;  // never started
  if (timed) {
    std::ifstream peak(peak_file);
    if (long kb = 0; peak >> kb) usage.max_rss_kb = kb;
  }
  usage.max_rss_mb = usage.max_rss_kb / 1024;
  if (usage.code != 0) {
    std::ifstream in(err);
    std::fprintf(stderr, "velmora failed (%d): %s\n", usage.code,
                 std::string(std::istreambuf_iterator<char>(in), {}).c_str());
  }
  return usage;
}

// The fake site's pages and spaces as they stand, put back before each run
// so that every run starts from the site as pulled.
class SiteState {
 public:
  explicit SiteState(velmora::testing::FakeConfluence& site) : site_(site) {
    site_.edit([&](auto& c, auto& s) {
      contents_ = c;
      spaces_ = s;
    });
  }
  void restore() {
    site_.edit([&](auto& c, auto& s) {
      c = contents_;
      s = spaces_;
    });
  }

 private:
  velmora::testing::FakeConfluence& site_;
  std::map<std::string, velmora::testing::FakeContent> contents_;
  std::vector<velmora::testing::FakeSpace> spaces_;
};

// Space DEV with `pages` pages whose bodies `body(i, ids so far)` writes,
// each below an earlier one (five children a page); returns their IDs in
// creation order.
template <typename Body>
std::vector<std::string> fill_space_with(velmora::testing::FakeConfluence& site, std::size_t pages, Body body) {
  site.add_space("DEV", "Development");
  std::vector<std::string> ids;
  ids.reserve(pages);
  for (std::size_t i = 0; i < pages; ++i) {
    std::optional<std::string> parent;
    if (i > 0) parent = ids[(i - 1) / 5];
    ids.push_back(site.add_page("DEV", "Page " + std::to_string(i), body(i, ids), parent));
  }
  return ids;
}

// The same with realistic bodies.
inline std::vector<std::string> fill_space(velmora::testing::FakeConfluence& site, std::size_t pages) {
  return fill_space_with(site, pages, [](std::size_t i, const std::vector<std::string>& ids) {
    return realistic_body(i, ids);
  });
}

}  // namespace velmora::bench
