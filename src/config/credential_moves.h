// Moving a profile's inline token into the keychain, and removing a
// profile's stored secret. Each completes, or leaves config.json as it was
// with its keychain change undone as far as the undo succeeds.
#pragma once

#include <optional>
#include <string>

#include "records/error.h"

namespace velmora {

Result<std::string> migrate_profile_to_keychain(const std::optional<std::string>& profile_name);
Result<std::string> logout_profile(const std::optional<std::string>& profile_name);

}  // namespace velmora
