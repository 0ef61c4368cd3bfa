// The working parts of a hex comparison: the run builder with its two
// pairing steps, and the content-defined chunking of large middles.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/hex/hex.h"

namespace tarvel_core::hex {

// The byte diff costs up to quadratic time in the region it is given, so it
// only sees regions of at most this many bytes (both sides together)...
inline constexpr std::uint64_t kRefineMaxBytes = 32'768;
// ...and at most this many bytes in all per comparison. Anything beyond is
// paired by offset, which is linear.
inline constexpr std::uint64_t kRefineBudget = 16'777'216;

// Chunk sizes of the content-defined chunking: never shorter than kChunkMin
// (but the last chunk), never longer than kChunkMax.
inline constexpr std::uint64_t kChunkMin = 32;
inline constexpr std::uint64_t kChunkMax = 512;
// A chunk ends where the rolling hash has these six bits (20, 27, 33, 38, 44,
// 50) clear: on average about 64 bytes after the minimum, so chunks average
// about 96 bytes. The bits are spread out so that each depends on a
// different window of recent bytes.
inline constexpr std::uint64_t kChunkCutMask = 0x4104208100000;

// The rolling hash's table: 256 fixed, distinct, well-mixed values.
extern const std::array<std::uint64_t, 256> kGear;

// A half-open range of byte positions.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// End of the chunk that starts at `start` < bytes.size(): the first position
// from the 32nd byte on where the hash of the chunk's bytes so far has the
// cut bits clear, else kChunkMax bytes on, else the end of `bytes`.
std::uint64_t chunk_end(std::span<const std::uint8_t> bytes, std::uint64_t start);

// Cuts `bytes` into consecutive chunks whose ends depend only on the bytes
// before them within the chunk, so equal content cuts into equal chunks
// wherever it lies. Empty input gives no chunks.
std::vector<ByteRange> chunks(std::span<const std::uint8_t> bytes);

// Both middles of an aligned comparison cut into chunks, and the chunks as
// tokens: equal chunks, on either side, get equal tokens, numbered in order
// of first appearance, left chunks first.
struct ChunkedSides {
  // Chunk k of a side spans [starts[k], starts[k + 1]); the last entry is the
  // side's length. The cuts are those of chunks() on each side alone.
  std::vector<std::uint64_t> leftStarts;
  std::vector<std::uint64_t> rightStarts;
  std::vector<std::uint32_t> before;  // one token per left chunk
  std::vector<std::uint32_t> after;   // one token per right chunk
  std::uint32_t tokenCount = 0;       // distinct tokens
};
ChunkedSides chunk_sides(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right);

// Builds the runs of one comparison front to back. The left and right
// positions start at 0; every step consumes bytes from them in file order.
// Not copyable (it borrows both byte arrays); single-threaded.
class Builder {
 public:
  Builder(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right,
          std::uint64_t budget = kRefineBudget)
      : left_(left), right_(right), budget_(budget) {}
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Appends `length` > 0 bytes of `kind` at the current positions, extending
  // the last run when it has the same kind and ends there.
  void append(HexRunKind kind, std::uint64_t length);
  // Pairs the next `a` left and `b` right bytes by position: maximal
  // stretches of equal and differing pairs, then a one-sided tail.
  void positional(std::uint64_t a, std::uint64_t b);
  // The same for `n` pairs whose bytes are given here rather than taken
  // from the builder's arrays: blocks read from files, in order.
  void positional(const std::uint8_t* l, const std::uint8_t* r, std::uint64_t n);
  // Aligns the next `a` left and `b` right bytes with a byte diff when both
  // are non-empty, the region is at most kRefineMaxBytes and the budget
  // covers it; otherwise pairs them by position.
  void refine(std::uint64_t a, std::uint64_t b);

  // Bytes read from files a stretch at a time: from here on the builder's
  // bytes are `left` from file offset `left_base` and `right` from
  // `right_base`, and every step may only reach bytes inside them.
  void view(std::span<const std::uint8_t> left, std::uint64_t left_base,
            std::span<const std::uint8_t> right, std::uint64_t right_base) {
    left_ = left;
    right_ = right;
    leftBase_ = left_base;
    rightBase_ = right_base;
  }

  std::span<const std::uint8_t> left() const { return left_; }
  std::span<const std::uint8_t> right() const { return right_; }
  std::uint64_t leftPos() const { return p_; }
  std::uint64_t rightPos() const { return q_; }
  std::uint64_t budget() const { return budget_; }
  const std::vector<HexRun>& runs() const { return runs_; }

  // The finished comparison: run starts, byte sums and row classes.
  HexComparison finish(bool aligned) &&;

 private:
  std::span<const std::uint8_t> left_;
  std::span<const std::uint8_t> right_;
  // File offsets of left_[0] and right_[0].
  std::uint64_t leftBase_ = 0;
  std::uint64_t rightBase_ = 0;
  std::uint64_t p_ = 0;
  std::uint64_t q_ = 0;
  std::uint64_t budget_;
  std::vector<HexRun> runs_;
};

// The aligned comparison of the builder's two whole arrays, from a fresh
// builder: common prefix and suffix, then the middles, byte-diffed at once
// when small and through content-defined chunks otherwise.
void align(Builder& builder);

// Aligns two non-empty stretches that start at the builder's positions and
// at chunk cuts of both sides: both are cut into content-defined chunks, the
// chunk sequences are diffed, and only the changed stretches of chunks are
// refined byte by byte. `left` and `right` lie inside the builder's bytes.
void align_chunks(Builder& builder, std::span<const std::uint8_t> left,
                  std::span<const std::uint8_t> right);

}  // namespace tarvel_core::hex
