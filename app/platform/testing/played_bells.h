// The bells a script should ring played at once behind held work, from
// what each step rang played one by one with the window idle. What waits
// is one run, which rings at most once; steps given before anything waited
// went on at once and ring as they did one by one. Adds a failure for a
// step that rang more than once by itself.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tarvel::platform::testing {

inline int bellsPlayedAtOnce(const std::vector<int>& stepBells, std::size_t firstWaiting,
                             const std::vector<std::string>& names) {
  int bells = 0;
  bool waitingRang = false;
  for (std::size_t i = 0; i < stepBells.size(); ++i) {
    EXPECT_LE(stepBells[i], 1) << (i < names.size() ? names[i] : "") << " rang more than once";
    if (i < firstWaiting) {
      bells += stepBells[i];
    } else {
      waitingRang = waitingRang || stepBells[i] > 0;
    }
  }
  return bells + (waitingRang ? 1 : 0);
}

}  // namespace tarvel::platform::testing
