// The two hot loops of hunk alignment in vector form: the bigram ids of a
// plain ASCII similarity key, and a cheap upper bound on the common bigram
// count of two lines that settles most cells of the matching table without
// the exact count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvel_core::text::align::scan {

// The bigram ids of the similarity key of `text`, in key order, when the
// text is ASCII and at most `max_chars` bytes long (so the key is never
// cut) and its key has no single character: the text trimmed of white
// space, each inner run of white space read as one space; an ASCII bigram
// (a, b) has the id a * 128 + b. `out` must have room for the ids plus 8.
// Returns how many ids were written, or nothing when the text is not of
// this kind (the caller then walks it code point by code point).
using AsciiKeyFn = std::optional<std::uint32_t> (*)(std::string_view text, std::size_t max_chars,
                                                    std::uint32_t* out);
AsciiKeyFn ascii_key_fn();
// The plain form, also what the vector form does past its last block.
std::optional<std::uint32_t> ascii_key_plain(std::string_view text, std::size_t max_chars,
                                             std::uint32_t* out);

// Bigram ids spread over 256 buckets: a line's bucket counts, each capped
// at 255. Merging ids into buckets only adds to the smaller of two counts,
// so the sum over buckets of the smaller count bounds the common count from
// above, as long as no bucket of one of the two lines was capped.
inline constexpr std::size_t kBuckets = 256;
inline std::uint8_t bucket_of(std::uint32_t id) {
  return static_cast<std::uint8_t>((id * 0x9E3779B1u) >> 24);
}
// Fills `out` (kBuckets bytes) from `n` ids, repeats counted; returns
// whether a bucket was capped.
bool fill_buckets(const std::uint32_t* ids, std::uint32_t n, std::uint8_t* out);

// The sum over buckets of the smaller count. Null where no vector unit makes
// the bound cheaper than the exact count: callers then skip it.
using BoundFn = std::uint32_t (*)(const std::uint8_t* a, const std::uint8_t* b);
BoundFn bound_fn();
std::uint32_t bound_plain(const std::uint8_t* a, const std::uint8_t* b);

}  // namespace tarvel_core::text::align::scan
