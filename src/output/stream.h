// Writing to the standard streams without ever ending the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"

namespace velmora {

// Run first in `main`, before anything can open a file: remembers which of
// descriptors 0 to 2 are closed and opens /dev/null on each, so no socket
// or file a library opens later takes their numbers (and receives our
// output as if it were standard output).
void guard_standard_descriptors();

// True when standard output was closed when the process started: whatever
// is written there is lost, so every result is a write failure.
bool stdout_closed_at_start();

// The failure of writing a result to a standard output that was closed at
// start, before anything is written or sent.
Error closed_stdout_error();

// Writes `text` to standard output in one piece and flushes it. A reader
// that closed the pipe (EPIPE) counts as success: the output is no longer
// wanted. Any other write failure is returned and also remembered for the
// exit path (see `stdout_write_failure`). With standard output closed at
// start, any text fails as a write to a closed descriptor would.
Status write_stdout(std::string_view text);

// Writes `text` to standard error and flushes it; failures are ignored, as
// there is nowhere left to report them.
void write_stderr(std::string_view text);

// The first failure other than a closed pipe met while writing standard
// output, so the exit path can fail a command whose result was lost even
// when the printer had no way to return it.
std::optional<IoFailure> stdout_write_failure();

// What a command changed ("created page 123"), noted right after the change
// succeeded. When the command then fails (its result could not be written,
// say), the exit path writes these on standard error ahead of the error
// report, so a change that was made is never reported as nothing done.
void note_completed_write(std::string text);
std::vector<std::string> completed_writes();

// Flushes every stdio and iostream buffer; used before the process ends.
void flush_standard_streams();

}  // namespace velmora
