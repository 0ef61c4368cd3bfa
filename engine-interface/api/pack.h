// The packing of a two-way comparison into the interface's `DiffResult`,
// shared by every object that returns one (text sessions, the free line diff,
// and the table and hex sessions, whose lines are rows).
#pragma once

#include <cstdint>
#include <span>

#include "engine-interface/api/records.h"
#include "engine/text/diff.h"

namespace tarvel::api {

// Blocks in order with `firstPair` set; one pairs entry per row of every
// block plus the closing entry; the spans of each row, left before right.
// Both buffers are sized exactly before they are written. A result beyond the
// interface's limit of 2,147,483,647 bytes per buffer is a broken rule
// (std::length_error), which a call turns into an internal failure.
DiffResult pack_diff_result(std::span<const tarvel_core::text::diff::DiffBlock> blocks,
                            const tarvel_core::text::diff::DiffStats& stats,
                            std::uint64_t diffMicros);

}  // namespace tarvel::api
