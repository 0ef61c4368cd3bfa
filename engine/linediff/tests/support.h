// Helpers shared by the linediff tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "linediff/diff.h"

namespace linediff::testing {

// The unchanged tokens of both sides, read in order, must be equal pairwise:
// that is what makes a set of flags a diff at all.
inline ::testing::AssertionResult IsValidDiff(const std::vector<Token>& before,
                                              const std::vector<Token>& after, const Diff& d) {
  if (d.removed.size() != before.size() || d.added.size() != after.size()) {
    return ::testing::AssertionFailure() << "flag arrays have the wrong size";
  }
  std::vector<Token> kept_before, kept_after;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (d.removed[i] > 1) return ::testing::AssertionFailure() << "flag not 0/1";
    if (!d.removed[i]) kept_before.push_back(before[i]);
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (d.added[i] > 1) return ::testing::AssertionFailure() << "flag not 0/1";
    if (!d.added[i]) kept_after.push_back(after[i]);
  }
  if (kept_before != kept_after) {
    return ::testing::AssertionFailure() << "unchanged tokens differ (" << kept_before.size()
                                         << " vs " << kept_after.size() << ")";
  }
  return ::testing::AssertionSuccess();
}

// Tokens from a string, one per character: "abc" -> 0 1 2 (by letter).
inline std::vector<Token> T(const std::string& s) {
  std::vector<Token> out;
  for (const char c : s) out.push_back(static_cast<Token>(static_cast<unsigned char>(c)));
  return out;
}

// Flags as a string of '0'/'1' for readable failures.
inline std::string F(const std::vector<std::uint8_t>& flags) {
  std::string s;
  for (const auto f : flags) s.push_back(f ? '1' : '0');
  return s;
}

}  // namespace linediff::testing
