// Process entry.
#include <csignal>

#include "main/entry.h"
#include "output/errors.h"
#include "output/stream.h"

int main(int argc, char** argv) {
  velmora::guard_standard_descriptors();
  // A reader closing our pipe must not kill the process mid-write; the
  // printers see EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  velmora::record_process_arguments(argc, argv);
  // The status goes back through `main`, so every buffered byte is flushed
  // by the normal exit.
  return velmora::run_async_main();
}
