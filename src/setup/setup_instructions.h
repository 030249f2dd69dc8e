// The machine-readable setup document `init` prints for programs.
#pragma once

#include <nlohmann/json.hpp>

#include "records/error.h"

namespace velmora {

Result<nlohmann::json> setup_instructions();
Status print_setup_instructions();

}  // namespace velmora
