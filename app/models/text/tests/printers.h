// Teaches GoogleTest to print the models' values, so failures read well.
#pragma once

#include <ostream>

#include "app/models/text/display_map.h"
#include "app/models/text/index_range.h"
#include "app/models/text/row_map.h"
#include "app/models/text/text_buffer.h"
#include "app/models/text/text_search.h"

namespace tarvel::api {

// GoogleTest finds PrintTo by argument-dependent lookup, so an overload belongs in the namespace
// of the type it prints; elsewhere the default printer would be used without an error.
inline void PrintTo(const Span& s, std::ostream* os) {
  *os << "Span{" << s.start << ", " << s.len << (s.important ? ", important}" : "}");
}

inline void PrintTo(Eol e, std::ostream* os) {
  // Indexed by the enum's value, so the names must keep the order of Eol, and the bound of 4 below
  // must grow with the list. Other values print as "?".
  static constexpr const char* names[] = {"none", "lf", "crLf", "cr"};
  *os << (static_cast<unsigned>(e) < 4 ? names[static_cast<unsigned>(e)] : "?");
}

}  // namespace tarvel::api

namespace tarvel::models {

inline void PrintTo(const IndexRange& r, std::ostream* os) { *os << "[" << r.lower << ", " << r.upper << ")"; }

inline void PrintTo(const TextPosition& p, std::ostream* os) { *os << "(" << p.line << ", " << p.column << ")"; }

inline void PrintTo(const TextRange& r, std::ostream* os) {
  PrintTo(r.lower, os);
  *os << "..";
  PrintTo(r.upper, os);
}

inline void PrintTo(const TextSlice& s, std::ostream* os) {
  *os << "TextSlice{";
  // Break i is printed after segment i, so two segments with one break read "a" <lf> "b".
  for (std::size_t i = 0; i < s.segments.size(); ++i) {
    *os << '"' << s.segments[i] << '"';
    if (i < s.breaks.size()) {
      *os << " <";
      api::PrintTo(s.breaks[i], os);
      *os << "> ";
    }
  }
  // A slice is expected to have one break fewer than segments. With as many or more, the loop
  // leaves some unprinted or puts one at the end, so the mismatch is spelled out.
  if (s.breaks.size() >= s.segments.size()) *os << " (extra breaks)";
  *os << "}";
}

inline void PrintTo(const EditRecord& r, std::ostream* os) {
  *os << "EditRecord{";
  PrintTo(r.range, os);
  *os << ", removed ";
  PrintTo(r.removed, os);
  *os << "}";
}

inline void PrintTo(const Row& r, std::ostream* os) {
  // Indexed by the kind's value: the names must stay in the order of RowKind, with rightOnly last
  // at 4.
  static constexpr const char* kinds[] = {"same", "unimportant", "changed", "leftOnly", "rightOnly"};
  *os << "Row{left ";
  if (r.left) *os << *r.left; else *os << "-";
  *os << ", right ";
  if (r.right) *os << *r.right; else *os << "-";
  *os << ", " << kinds[static_cast<unsigned>(r.kind)] << ", block " << r.block
      << (r.important ? ", important}" : "}");
}

inline void PrintTo(const DisplayRow& r, std::ostream* os) {
  // A collapsed row stands for a range of rows, so the range is printed there and the single row
  // number is asked for just in the other case.
  if (r.isCollapsed()) {
    *os << "collapsed";
    PrintTo(r.rows, os);
  } else {
    *os << "row " << r.row();
  }
}

inline void PrintTo(const DisplayMap::Segment& s, std::ostream* os) {
  *os << (s.hidden ? "hidden" : "visible");
  PrintTo(s.rows, os);
}

namespace TextSearch {

inline void PrintTo(const Match& m, std::ostream* os) {
  models::PrintTo(m.range, os);
  if (m.wrapped) *os << " wrapped";
}

inline void PrintTo(const Outcome& o, std::ostream* os) {
  switch (o.kind) {
    case Outcome::Kind::found:
      *os << "found ";
      // A found outcome without a match still prints "found", so that a failing test can show this
      // odd state.
      if (o.match) PrintTo(*o.match, os);
      break;
    case Outcome::Kind::notFound:
      *os << "notFound";
      break;
    case Outcome::Kind::stopped:
      *os << "stopped";
      break;
  }
}

}  // namespace TextSearch

}  // namespace tarvel::models
