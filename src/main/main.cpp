// Process entry: hands over to the dispatcher and turns its outcome into
// the exit status.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "records/error.h"

int main(int argc, char** argv) {
  // A reader closing our pipe must not kill the process mid-write.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    std::fputs("velmora 0.1.32\n", stdout);
    return 0;
  }
  std::fputs("error: not yet wired\n", stderr);
  return 1;
}
