// The process entry sequence: run one command and turn its outcome into
// the exit status.
#pragma once

namespace velmora {

// Runs the command of this process on the calling thread and returns the
// exit status. There is no separate run time to build: commands run their
// concurrent work themselves.
int run_async_main();

// Awaits the dispatcher; on failure decides the error output mode from the
// raw process arguments, writes the report and returns its exit code.
int run_main_entry_multi_thread();

}  // namespace velmora
