/*
 * Finds, reads and saves config.json, and edits the profiles of a configuration in memory. Loading
 * derives the path from the environment, then reads the whole file and parses it; saving takes the
 * same directory, serializes the configuration and replaces the file through a temporary one. The
 * profile edits touch only the AppConfig passed in, so a caller must call save_config to keep
 * them.
 */
#include "config/config_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/utf8.h"

namespace velmora {

namespace fs = std::filesystem;

Result<fs::path> config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Relative values are ignored, as the base-directory convention says.
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / "velmora-cli";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return Error("failed to determine configuration directory");
  }
  return fs::path(home) / ".config" / "velmora-cli";
}

Result<fs::path> config_file_path() {
  VM_TRY(dir, config_dir());
  return dir / "config.json";
}

namespace {

// Profile names the "profiles" object of `text` holds more than once.
std::set<std::string> profile_names_given_twice(const std::string& text) {
  std::set<std::string> seen, twice;
  std::string top_key;
  // The parser reports top-level keys at depth 1 and profile names at depth 2. For
  // {"profiles":{"a":{},"a":{}}} the second "a" fails to insert into seen and goes to twice.
  // Returning true keeps what was parsed.
  auto note = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event != nlohmann::json::parse_event_t::key || !parsed.is_string()) return true;
    const std::string& key = parsed.get_ref<const std::string&>();
    if (depth == 1) top_key = key;
    else if (depth == 2 && top_key == "profiles" && !seen.insert(key).second) twice.insert(key);
    return true;
  };
  (void)nlohmann::json::parse(text, note, false);
  return twice;
}

// The reader keeps the later of two profiles of one name; the next save
// writes only that one, so the earlier one and its token would go unseen.
void warn_profiles_given_twice(const fs::path& path, const std::string& text) {
  static std::mutex mutex;
  // Remembers names for the life of the process, so repeated loads warn once per name; the mutex
  // guards this set across threads.
  static std::set<std::string> warned;
  for (const auto& name : profile_names_given_twice(text)) {
    std::lock_guard lock(mutex);
    if (!warned.insert(name).second) continue;
    fmt::print(stderr,
               "warning: {} names profile `{}` twice; the later one is used, and the next save of the "
               "configuration drops the earlier one and its token\n",
               replace_invalid_utf8(path.string()), replace_invalid_utf8(name));
  }
}

}  // namespace

Result<AppConfig> load_config() {
  VM_TRY(path, config_file_path());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return AppConfig{};
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  if (in) buffer << in.rdbuf();
  // An empty file sets the fail bit of buffer, not of in, so it goes on to the parser as empty
  // text.
  if (!in || in.bad()) {
    return Error::io().context(fmt::format("failed to read config file {}", path.string()));
  }
  auto config = read_app_config(buffer.str());
  if (!config.ok()) {
    return std::move(config).error().context(
        fmt::format("failed to parse config file {}", path.string()));
  }
  if (!config->profiles.empty()) warn_profiles_given_twice(path, buffer.str());
  return config;
}

Status chmod_private(const fs::path& path) {
  if (::chmod(path.c_str(), 0600) != 0) {
    return Error::io().context(fmt::format("failed to chmod 0600 {}", path.string()));
  }
  return {};
}

Status write_private_file_atomically(const fs::path& target, const std::string& text,
                                     const std::string& prefix, const std::string& suffix) {
  fs::path dir = target.parent_path();
  // Kept in the target's directory because rename is atomic only within one file system. With
  // ".config-" and ".json.tmp" the template is .config-XXXXXX.json.tmp; mkstemps fills in the X's
  // in place, hence the writable, null-terminated copy, and needs the suffix length, here 9.
  std::string templ = (dir / (prefix + "XXXXXX" + suffix)).string();
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  // mkstemps creates the file new, with mode 0600: the secret is never
  // readable by others, not even for a moment.
  int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    return Error::io().context(fmt::format("failed to create temporary config in {}", dir.string()));
  }
  fs::path tmp(name.data());
  // Every failure after the file is created must go through here, or the descriptor and the
  // temporary file with its contents would stay behind.
  auto fail = [&](Error e) -> Status {
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop moves on by n; an interrupted call is
    // simply repeated.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::io().context(
          fmt::format("failed to write temporary config for {}", target.string())));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0600) != 0) {
    return fail(Error::io().context(fmt::format("failed to chmod 0600 {}", tmp.string())));
  }
  // Synced before the rename so a crash cannot leave an empty file behind.
  if (::fsync(fd) != 0) {
    return fail(Error::io().context(
        fmt::format("failed to write temporary config for {}", target.string())));
  }
  // Readers see the old file or the new one, never a part; after success the temporary name no
  // longer exists, so only the descriptor is left to close.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return fail(Error::io().context(fmt::format("failed to replace {}", target.string())));
  }
  ::close(fd);
  return {};
}

Status save_config(const AppConfig& config) {
  VM_TRY(dir, config_dir());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return Error::io(ec.value()).context(
        fmt::format("failed to create config directory {}", dir.string()));
  }
  VM_TRY(text, write_app_config(config));
  return write_private_file_atomically(dir / "config.json", text, ".config-", ".json.tmp");
}

void upsert_active_profile(AppConfig& config, std::string name, ProfileConfig profile) {
  // name is copied as the key first and moved afterwards; the other order would insert under a
  // moved-from string.
  config.profiles.insert_or_assign(name, std::move(profile));
  config.active_profile = std::move(name);
}

Status use_profile(AppConfig& config, const std::string& name) {
  if (config.profiles.find(name) == config.profiles.end()) {
    return Error::cli(CliErrorKind::NotFound, fmt::format("profile `{}` not found", name));
  }
  config.active_profile = name;
  return {};
}

Status remove_profile(AppConfig& config, const std::string& name) {
  if (config.profiles.erase(name) == 0) {
    return Error::cli(CliErrorKind::NotFound, fmt::format("profile `{}` not found", name));
  }
  // Keeps active_profile from naming a removed profile: the first remaining one takes over, or
  // none when the map is empty. Removing another profile leaves the choice alone.
  if (config.active_profile && *config.active_profile == name) {
    if (config.profiles.empty()) {
      config.active_profile.reset();
    } else {
      config.active_profile = config.profiles.begin()->first;
    }
  }
  return {};
}

ProfileConfig clone_profile_config(const ProfileConfig& profile) { return profile; }

}  // namespace velmora
