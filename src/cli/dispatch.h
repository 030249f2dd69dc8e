// The dispatcher: parses one command line and runs its handler.
#pragma once

#include <string>
#include <vector>

#include "cli/args/records.h"
#include "output/format.h"
#include "records/error.h"

namespace velmora {

// `args` excludes the program name. Help, version and parse errors of the
// command line are printed and end the process inside; every other failure
// comes back as an error value for the exit path.
Status dispatch_command(const std::vector<std::string>& args);

// The format handlers print in: the hidden `--json` turns `Auto` into
// `Json`; an explicit `--output` stays as given.
OutputFormat effective_output_format(const Cli& cli);

}  // namespace velmora
