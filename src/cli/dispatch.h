// The dispatcher: parses one command line and runs its handler.
#pragma once

#include <string>
#include <vector>

#include "records/error.h"

namespace velmora {

// `args` excludes the program name. Help, version and parse errors of the
// command line are printed and end the process inside; every other failure
// comes back as an error value for the exit path.
Status dispatch_command(const std::vector<std::string>& args);

}  // namespace velmora
