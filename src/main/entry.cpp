#include "main/entry.h"

#include <fmt/format.h>

#include <exception>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "output/errors.h"
#include "output/format.h"
#include "output/stream.h"

namespace velmora {

namespace {

Status run_dispatch(const std::vector<std::string>& args) {
  try {
    return dispatch_command(args);
  } catch (const std::exception& e) {
    // Nothing should be thrown this far; if it is, the user still gets a
    // classified report and the exit code instead of an abort.
    return Error(fmt::format("internal error: {}", e.what()));
  } catch (...) {
    return Error(std::string("internal error"));
  }
}

}  // namespace

int run_main_entry_multi_thread() {
  const std::vector<std::string> args = process_arguments();
  Status status = run_dispatch(args);
  if (status.ok()) {
    // The result must have reached standard output; a lost result is a
    // failure, not a success (a reader that went away is not).
    (void)write_stdout("");
    if (auto failure = stdout_write_failure()) {
      status = Error(*failure).context("failed to write to standard output");
    } else {
      return 0;
    }
  }
  const bool json = args_request_json(args, stdout_is_terminal());
  // What was changed before the failure stays reported.
  const int code = error_category_report(status.error(), json, completed_writes());
  flush_standard_streams();
  return code;
}

int run_async_main() { return run_main_entry_multi_thread(); }

}  // namespace velmora
