// A handler not built yet answers with a clear error naming the command, so a
// command line that parses never looks like it did something.
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "records/error.h"

namespace velmora {

inline Status not_available(std::string_view path) {
  return Error::cli(CliErrorKind::Unexpected,
                    fmt::format("`velmora {}` is not available in this build", path));
}

}  // namespace velmora
