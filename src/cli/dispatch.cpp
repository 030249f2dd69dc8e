#include "cli/dispatch.h"

#include <cstdio>

namespace velmora {

Status dispatch_command(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    std::fputs("velmora 0.1.32\n", stdout);
    return {};
  }
  return Error::cli(CliErrorKind::InvalidInput, "the command line is not understood yet");
}

}  // namespace velmora
