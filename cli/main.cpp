// The `trv` program.
#include <malloc.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli/entry.h"

int main(int argc, char** argv) {
  // A reader that goes away must show up as a failed write (reported, exit
  // 2), never as a process killed half-way with no message.
  std::signal(SIGPIPE, SIG_IGN);
  // Buffers of up to 32 MiB come from the heap and freed memory stays there
  // for the next ones, instead of each taking fresh zero-filled pages from
  // the kernel and giving them back: a large comparison allocates and drops
  // many such buffers, and trv lives for one report.
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::vector<std::string> args(argv, argv + argc);
  return trv::main(args);
}
