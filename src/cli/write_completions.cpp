#include "cli/handlers.h"

namespace velmora {

Status write_completions(CompletionShell) {
  return Error::cli(CliErrorKind::Unexpected, "`velmora completions` is not available in this build");
}

}  // namespace velmora
