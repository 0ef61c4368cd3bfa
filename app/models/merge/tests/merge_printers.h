// Teaches GoogleTest to print the merge models' values, so failures read
// well.
#pragma once

#include <ostream>

#include "app/models/merge/conflict_tracker.h"
#include "app/models/merge/merge_layout.h"
#include "app/models/merge/syntax_highlight_state.h"

namespace tarvel::api {

// GoogleTest finds PrintTo by argument-dependent lookup, so each overload must stay in the
// namespace of the type it prints.
inline void PrintTo(RegionKind k, std::ostream* os) {
  // Indexed by the enumerator's number, so the order must follow RegionKind. A value outside 0 to
  // 4 prints "?" instead of reading past the array; a negative one becomes a large unsigned number
  // and is caught by the same test.
  static constexpr const char* names[] = {"unchanged", "leftChange", "rightChange", "bothSame",
                                          "conflict"};
  *os << (static_cast<unsigned>(k) < 5 ? names[static_cast<unsigned>(k)] : "?");
}

inline void PrintTo(const MergeRegion& r, std::ostream* os) {
  PrintTo(r.kind, os);
  *os << "{base " << r.baseStart << "+" << r.baseLen << ", left " << r.leftStart << "+" << r.leftLen
      << ", right " << r.rightStart << "+" << r.rightLen << "}";
}

}  // namespace tarvel::api

namespace tarvel::models {

inline void PrintTo(MergeResolution r, std::ostream* os) { *os << rawValue(r); }

inline void PrintTo(const ConflictTracker::Region& r, std::ostream* os) {
  api::PrintTo(r.kind, os);
  *os << "[" << r.range.lower << ", " << r.range.upper << ")";
  // An undecided region ends after its range, so no resolution and any resolution print
  // differently.
  if (r.resolution) *os << ":" << rawValue(*r.resolution);
}

inline void PrintTo(const ConflictTracker& t, std::ostream* os) {
  *os << "Tracker{";
  for (std::size_t i = 0; i < t.regions().size(); ++i) {
    if (i > 0) *os << ", ";
    PrintTo(t.regions()[i], os);
  }
  *os << "}";
}

inline void PrintTo(const ConflictTracker::Patch& p, std::ostream* os) {
  *os << "Patch{start " << p.start << ", shift " << p.tailShift << ", slice";
  for (const auto& r : p.slice) {
    *os << " ";
    PrintTo(r, os);
  }
  *os << "}";
}

inline void PrintTo(const MergeLayout::Row& r, std::ostream* os) {
  // A side without a line in this row prints "-", which keeps the left, base, right order
  // readable.
  const auto line = [os](const std::optional<std::int64_t>& l) {
    if (l)
      *os << *l;
    else
      *os << "-";
  };
  *os << "Row{region " << r.region << ", ";
  api::PrintTo(r.kind, os);
  *os << ", ";
  line(r.left);
  *os << " ";
  line(r.base);
  *os << " ";
  line(r.right);
  *os << "}";
}

// The kind is widened to unsigned because a stream would write an 8-bit integer as a character.
inline void PrintTo(const SyntaxToken& t, std::ostream* os) {
  *os << "Token{" << t.start << ", " << t.length << ", kind " << unsigned{t.kind} << "}";
}

inline void PrintTo(const SyntaxRuns& runs, std::ostream* os) {
  *os << "{";
  for (const SyntaxToken& t : runs) {
    *os << " ";
    PrintTo(t, os);
  }
  *os << " }";
}

}  // namespace tarvel::models
