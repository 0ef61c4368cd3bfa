// The one measure of a line's columns: the cells each code point takes on
// the editor's grid, and where a long run of zero-cell code points is cut
// into pieces. Drawing, the caret, clicks, selection and wrap all count
// with it (see line_layout.h and long_line.h).
#pragma once

#include <QChar>
#include <cstdint>

namespace tarvel::views {

// Character cells a code point takes in a monospaced line, tabs aside: 0
// for combining marks and zero-width characters, 2 for wide and fullwidth
// ones, else 1. Measures of a line in columns and its drawing agree on it.
int codePointCells(char32_t cp) noexcept;

// A character of the grid is a code point with cells and the zero-cell code
// points after it (marks, joiners, variation selectors). No script stacks
// more than a few marks (normalisation's stream-safe limit is 30), but a
// line may hold one character of a million joiners or accents, which the
// layout engine shapes as one cluster, at a cost that grows faster than its
// length, and which would be all in one place. So a run of zero-cell code
// points is a character's own only up to this many code points, the base
// included: each zero-cell code point after those is a piece of its own of
// one cell, measured, drawn, stepped over and hit apart. Whether one is
// depends on the `clusterPiece` code points before it only.
inline constexpr int clusterPiece = 32;
// UTF-16 units before a unit that its cells may depend on (that many code
// points and one more, each of a pair at most).
inline constexpr std::int64_t cellsContext = 2 * (clusterPiece + 1);

// The zero-cell code points right before a place in a line (at most
// `clusterPiece` are told apart) and whether a code point precedes them:
// what a count carries from one code point to the next.
struct ClusterRun {
  int zeros = 0;
  bool lead = false;  // false at the line's start

  // Whether a zero-cell code point after this run is a piece of its own.
  bool piece() const noexcept {
    return zeros >= clusterPiece || (zeros == clusterPiece - 1 && lead);
  }
  // The cells of `cp` (not a tab) after this run; the run goes on past it.
  int take(char32_t cp) noexcept;
  // A code point with cells (a tab, ASCII) follows.
  void reset() noexcept { *this = {0, true}; }
  // Reading a line backwards, the code point before the run found so far:
  // the run is complete (`lead` set) once it has cells or enough are told
  // apart.
  void takeBefore(char32_t cp) noexcept {
    if (zeros == clusterPiece - 1 || codePointCells(cp) != 0) {
      lead = true;
    } else {
      ++zeros;
    }
  }
  // Of the first `head` zero-cell code points of a text (at most
  // `clusterPiece` are looked at), those that are pieces of their own after
  // this run; none after the line's start.
  int piecesAmong(int head) const noexcept;
  // After a text of `head` code points all without cells (capped), or
  // ending in `tail` such code points after others.
  ClusterRun after(bool allZero, int head, int tail) const noexcept;
};

// The run before the code point at `index` of a line whose units `unit(i)`
// gives, looked for no further back than it matters. With `run`, the units
// go before those it was found in (a line read in parts): the search goes
// on from it, and leaves `lead` unset when it reaches the units' start.
template <class UnitAt>
ClusterRun clusterRunBefore(const UnitAt& unit, std::int64_t index, ClusterRun run = {}) {
  for (std::int64_t i = index; i > 0 && !run.lead;) {
    --i;
    char32_t cp = unit(i);
    if (QChar::isLowSurrogate(cp) && i > 0 && QChar::isHighSurrogate(unit(i - 1))) {
      --i;
      cp = QChar::surrogateToUcs4(unit(i), static_cast<char16_t>(cp));
    }
    run.takeBefore(cp);
  }
  return run;
}

}  // namespace tarvel::views
