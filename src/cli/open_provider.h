// The one way a talking command gets its provider: load config.json, resolve
// the selected profile with the VELMORA_* variables and the keychain, and
// build the provider for its edition.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "provider/provider.h"
#include "records/error.h"

namespace velmora {

// `profile` is the global --profile value (or VELMORA_PROFILE).
Result<std::unique_ptr<Provider>> open_provider(const std::optional<std::string>& profile);

}  // namespace velmora
