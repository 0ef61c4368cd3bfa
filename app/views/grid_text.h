// Text on the editor's grid: every character is drawn at `charWidth` × the
// cells before it (see codePointCells in line_layout.h), whatever the
// natural width of its glyph. A CJK fallback font's glyphs are not two
// cells wide, nor an emoji's, and a stretch laid out at natural widths
// drifts away from the columns the caret, clicks and wrap are measured in.
//
// A stretch is laid out as one QTextLayout whose characters each get the
// letter spacing that brings their advance to their cells (one format per
// run of equal spacing), so the layout engine itself puts every glyph where
// the columns say. Characters whose advance in context may differ from the
// one measured alone (joining and right-to-left scripts, sequences that
// form one glyph, marks without a base) are checked in the laid-out
// stretch; what strays is laid out again a character at a time, each piece
// placed at its own cells.
//
// Main thread only (fonts).
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QString>
#include <QTextLayout>

class QPainter;
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarvel::views {

// A character as the grid places it: a code point with the zero-cell ones
// after it (marks, the low half of a pair), from `start` in the laid-out
// text up to the next unit's start, `cells` wide.
struct GridUnit {
  int start = 0;
  int cells = 0;
};

// The glyphs of a character laid out alone, kept for its font: a character
// that strays in context is drawn from them wherever it stands.
struct GridGlyphs {
  QList<QGlyphRun> runs;  // positions from the layout's top left
  double ascent = 0;
};

// Part of a stretch, `cells` from the stretch's start: laid out on its own,
// or a character drawn from its glyphs alone in its colour.
struct GridPiece {
  std::int64_t cells = 0;
  std::unique_ptr<QTextLayout> layout;
  std::shared_ptr<const GridGlyphs> glyphs;
  QColor color;

  // Draws the piece with its start at `x` and its baseline at `baselineY`.
  void draw(QPainter& painter, double x, double baselineY) const;
};

// What characters of one font are drawn as: their natural advances, each
// measured once, and the glyphs of those drawn alone.
class GridAdvances {
 public:
  explicit GridAdvances(const QFont& font);

  // The font grid text is laid out in: without kerning, which would move
  // glyphs off their cells.
  const QFont& font() const noexcept { return font_; }
  // Whether these are the advances of `font`.
  bool measures(const QFont& font) const;
  double ascent() const { return metrics_.ascent(); }

  struct Measure {
    double advance = 0;
    // Glyph clusters the character shapes into: letter spacing is added
    // after each.
    int clusters = 1;
  };
  // The advance of a unit (see GridUnit) as a layout draws it. A unit
  // without a script of its own is measured beside `neighbour`, a unit of
  // the script it takes in its stretch (before it when `neighbourFirst`):
  // the layout engine draws it in that script's font.
  Measure measure(QStringView unit, QStringView neighbour = {}, bool neighbourFirst = true);
  // The glyphs of a unit laid out alone.
  std::shared_ptr<const GridGlyphs> alone(QStringView unit);

 private:
  QFont font_;
  QFont spacedFont_;  // one pixel of letter spacing: counts clusters
  QFontMetricsF metrics_;
  QFontMetricsF spaced_;
  std::array<double, 128> ascii_{};
  Measure measureBeside(QStringView unit, QStringView neighbour, bool neighbourFirst) const;

  // Keyed by the script of the run a unit takes its script from (0: none;
  // negative: the character giving it follows), and one character (below
  // the key's 16 bits) or the unit.
  QHash<qint64, Measure> characters_;
  QHash<QPair<int, QString>, Measure> units_;
  QHash<QString, std::shared_ptr<const GridGlyphs>> alone_;
};

// Whether a character's glyph keeps the advance it has alone wherever it
// stands: it neither joins nor reorders nor forms one glyph with its
// neighbours, and the font draws it as it measures it.
bool keepsItsAdvance(char32_t cp) noexcept;

struct GridLayout {
  std::vector<GridPiece> pieces;
  int layoutsBuilt = 0;
  std::int64_t unitsLaidOut = 0;
};

// Lays out `text` (tabs already turned into the spaces they stand for),
// made of `units` in order (the first starting at 0), with `formats` (text
// colours), so that each unit starts `charWidth` × the cells of the units
// before it from the stretch's start.
GridLayout layOutOnGrid(const QString& text, std::span<const GridUnit> units,
                        const QList<QTextLayout::FormatRange>& formats, double charWidth,
                        GridAdvances& advances);

}  // namespace tarvel::views
