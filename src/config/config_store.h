// config.json: where it lives, how it is read, and its atomic, private save.
#pragma once

#include <filesystem>
#include <string>

#include "records/config.h"
#include "records/error.h"

namespace velmora {

// $XDG_CONFIG_HOME/velmora-cli, else ~/.config/velmora-cli.
Result<std::filesystem::path> config_dir();
Result<std::filesystem::path> config_file_path();

// The stored configuration; an empty one when the file is not there.
Result<AppConfig> load_config();
// Replaces config.json whole: a private temporary file beside it, written,
// synced, then renamed over the old one.
Status save_config(const AppConfig& config);

Status chmod_private(const std::filesystem::path& path);

// Writes `text` to `target` atomically with mode 0600 from the start. The
// temporary file is named `prefix` + six random characters + `suffix`.
// Error messages name `target` the way the config file's do.
Status write_private_file_atomically(const std::filesystem::path& target,
                                     const std::string& text, const std::string& prefix,
                                     const std::string& suffix);

void upsert_active_profile(AppConfig& config, std::string name, ProfileConfig profile);
Status use_profile(AppConfig& config, const std::string& name);
Status remove_profile(AppConfig& config, const std::string& name);
ProfileConfig clone_profile_config(const ProfileConfig& profile);

}  // namespace velmora
