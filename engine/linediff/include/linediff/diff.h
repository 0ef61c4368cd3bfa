// linediff: a sequence diff over interned tokens.
//
// Callers intern whatever they compare (line keys, bytes, chunks) into dense
// 32-bit ids (see intern.h), diff the two id sequences, optionally slide the
// hunks into place (postprocess.h) and read the result as change flags or
// hunks. The library never fails, does no I/O and keeps no global state; one
// computation is single-threaded, independent computations may run in
// parallel on separate objects.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace linediff {

// An interned value. Ids are dense: 0 .. token count - 1.
using Token = std::uint32_t;

// Selector of Diff::compute_with. Any value other than histogram and myers
// behaves as myers_minimal (Myers with its cost heuristics off).
enum class DiffAlgorithm : std::uint8_t { histogram = 0, myers = 1, myers_minimal = 2 };

// Half-open range of token positions on one side.
struct Range {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t len() const { return end - start; }
  bool empty() const { return start == end; }
  friend bool operator==(const Range&, const Range&) = default;
};

// A maximal changed region; one of the two ranges may be empty.
struct Hunk {
  Range before;
  Range after;
  friend bool operator==(const Hunk&, const Hunk&) = default;

  // Slider navigation: advances to the next run of set flags in `added` at or
  // after after.end, with the range of `removed` that stands at the same place
  // (empty for a pure insertion). False when no run is left.
  bool next_hunk(std::span<const std::uint8_t> removed, std::span<const std::uint8_t> added);
  // Start of the run of set flags that ends just before `pos` (0 when the run
  // reaches the beginning).
  static std::uint32_t find_hunk_start(std::span<const std::uint8_t> flags, std::uint32_t pos);
  // First position at or after `pos` whose flag is clear, or flags.size().
  static std::uint32_t find_hunk_end(std::span<const std::uint8_t> flags, std::uint32_t pos);
};

// Cursor over two flag arrays yielding the hunks in position order. Unchanged
// tokens pair up in order, so the tokens between two hunks match one to one.
class HunkIter {
 public:
  HunkIter(std::span<const std::uint8_t> removed, std::span<const std::uint8_t> added)
      : removed_(removed), added_(added) {}
  std::optional<Hunk> next();

 private:
  std::span<const std::uint8_t> removed_;
  std::span<const std::uint8_t> added_;
  std::uint32_t before_pos_ = 0;
  std::uint32_t after_pos_ = 0;
};

// Change flags of both sides: 1 = not part of the common subsequence.
struct Diff {
  std::vector<std::uint8_t> removed;  // one flag per `before` token
  std::vector<std::uint8_t> added;    // one flag per `after` token

  // Resizes and clears both flag arrays, then diffs. Preconditions: each side
  // holds at most 2^31 - 2 tokens; every token is below `token_count`.
  void compute_with(DiffAlgorithm algorithm, std::span<const Token> before,
                    std::span<const Token> after, std::uint32_t token_count);
  static Diff compute(DiffAlgorithm algorithm, std::span<const Token> before,
                      std::span<const Token> after, std::uint32_t token_count) {
    Diff d;
    d.compute_with(algorithm, before, after, token_count);
    return d;
  }

  HunkIter hunks() const { return HunkIter(removed, added); }
  std::uint32_t count_removed() const;
  std::uint32_t count_added() const;
};

}  // namespace linediff
