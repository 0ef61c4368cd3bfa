// The lines of a merge output whose replacement characters stand for bytes
// an input holds that its decoding could not read: saved, such a line gets
// U+FFFD where the input had those bytes, so the save asks first and names
// them with the input each came from.
//
// A line is traced to the input it was taken from: by its place in its
// region when the region still holds what its resolution (or, unresolved,
// its first source) put there, else by its text among the region's lines of
// the inputs, the region's sources first. A line taken from an input where
// the character was written as such loses nothing and is not listed.
//
// Stateless: a function over values, safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/models/merge/conflict_tracker.h"
#include "app/models/merge/merge_layout.h"
#include "app/models/merge/merge_output_builder.h"
#include "engine-interface/api/records.h"

namespace tarvel::models {

struct ReplacedLine {
  std::int64_t outputLine = 0;  // 0-based, as the output text splits at LF
  MergeColumn column = MergeColumn::left;
  std::int64_t line = 0;  // 0-based, in that input
  friend bool operator==(const ReplacedLine&, const ReplacedLine&) = default;
};

// The increasing lines of a decoded text that hold U+FFFD.
std::vector<std::int64_t> linesWithReplacements(const TextBuffer& buffer);

// `output`: the output text (every break a LF); `tracker` and `regions`:
// its regions and the merge regions they stand for, one to one;
// `replaced`: for each input in column order, the increasing lines its
// decoding gave replacement characters (empty for an input decoded without
// loss). In output order.
std::vector<ReplacedLine> replacedLines(std::u16string_view output, const ConflictTracker& tracker,
                                        const std::vector<api::MergeRegion>& regions,
                                        const MergeSources& sources,
                                        const std::array<std::vector<std::int64_t>, 3>& replaced);

}  // namespace tarvel::models
