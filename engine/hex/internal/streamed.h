// The aligned comparison of two files read where needed, in memory bounded
// by their differences rather than their sizes where the content allows.
#pragma once

#include <cstdint>

#include "engine/hex/hex.h"
#include "engine/hex/source.h"

namespace tarvel_core::hex {

struct StreamedLimits {
  // Middles (what the common prefix and suffix leave) of at most this many
  // bytes together are read whole and aligned as they are.
  std::uint64_t wholeMiddles = 64u << 20;
  // A stretch of at least this many bytes, equal on both sides and starting
  // at a chunk cut of each, ends a region that differs: everything before it
  // is aligned on its own, and the equal content after it is skipped.
  std::uint64_t anchor = 64u << 10;
  // A region that grows past this many bytes (both sides together) without
  // meeting such a stretch is taken to the ends of both files and aligned
  // whole, as when the files are held in memory.
  std::uint64_t region = 64u << 20;
};

// The aligned comparison of the two sources' bytes. The common prefix and
// suffix are found block by block. Large middles are walked region by
// region: both sides are cut into chunks from the region's start and the
// chunks hashed, until a chunk of one side matches one of the other and the
// bytes from there agree for `anchor` bytes. The region before the match is
// aligned like a middle held in memory (chunk diff, then byte refinement),
// the equal stretch is followed to its first difference without being kept,
// and the next region starts at the last chunk cut the two sides share
// before that difference. Chunk cuts depend only on the bytes since the
// previous cut, so every chunk is the one the whole-file comparison cuts,
// and where each region's differences are closer to each other than to
// other regions' (content that repeats far away may pair otherwise) the runs
// are those of the whole-file comparison. A read that fails, or finds a file
// shorter than it was opened, fails the comparison with its error.
Result<HexComparison> align_streamed(const Source& left, const Source& right,
                                     const StreamedLimits& limits = {});

}  // namespace tarvel_core::hex
