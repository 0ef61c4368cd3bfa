// How much resident memory a piece of work takes at its peak, for tests of
// what reading an endless input may cost.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace tarvel_core::testing {

// A "Vm...:  <n> kB" line of /proc/self/status, in bytes.
inline std::optional<std::uint64_t> status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return std::nullopt;
}

// The peak of resident memory while `work` runs, above what was resident
// when it began; none when the kernel cannot reset the process's peak.
// Nothing else may run in the process meanwhile.
template <class Work>
std::optional<std::uint64_t> peak_growth(Work&& work) {
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets the peak to what is resident now
    clear.flush();
    if (!clear) return std::nullopt;
  }
  const std::optional<std::uint64_t> before = status_bytes("VmRSS");
  work();
  const std::optional<std::uint64_t> peak = status_bytes("VmHWM");
  if (!before || !peak) return std::nullopt;
  return *peak > *before ? *peak - *before : 0;
}

}  // namespace tarvel_core::testing
