// The `trv` program.
#include <csignal>
#include <string>
#include <vector>

#include "cli/entry.h"

int main(int argc, char** argv) {
  // A reader that goes away must show up as a failed write (reported, exit
  // 2), never as a process killed half-way with no message.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  return trv::main(args);
}
