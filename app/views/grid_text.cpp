#include "app/views/grid_text.h"

#include <QPainter>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <utility>

namespace tarvel::views {
namespace {

// Wide enough for any stretch laid out and far inside the layout engine's
// fixed-point range.
constexpr double kUnboundedLineWidth = 4.0e6;
// How far (pixels) a unit may lie from its cells: layouts place glyphs in
// 64ths of a pixel.
constexpr double kTolerance = 0.05;
// Measures kept before the caches start again (a hostile file could hold
// any number of distinct mark sequences).
constexpr qsizetype kMeasuresKept = 1 << 16;

QFont withoutKerning(QFont font) {
  font.setKerning(false);
  return font;
}

QFont withSpacing(QFont font) {
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  return font;
}

// Clusters from an advance and the same with a pixel of spacing a cluster.
int clusters(double advance, double spaced) {
  return std::max(0, static_cast<int>(std::lround(spaced - advance)));
}

char32_t codePointAt(QStringView text, qsizetype i) {
  const char16_t u = text[i].unicode();
  if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
      QChar::isLowSurrogate(text[i + 1].unicode())) {
    return QChar::surrogateToUcs4(u, text[i + 1].unicode());
  }
  return u;
}

// Common and inherited characters (spaces, digits, punctuation, emoji,
// marks) are laid out in the font of the script run around them, as the
// layout engine itemises: they take the script of the nearest character
// before them that has one, or else of the first after them.
bool takesNeighboursScript(QChar::Script script) noexcept {
  return script <= QChar::Script_Common;
}

QList<QTextLayout::FormatRange> slice(const QList<QTextLayout::FormatRange>& formats, int from,
                                      int to) {
  QList<QTextLayout::FormatRange> out;
  for (const auto& range : formats) {
    const int a = std::max(range.start, from);
    const int b = std::min(range.start + range.length, to);
    if (a >= b) continue;
    QTextLayout::FormatRange part = range;
    part.start = a - from;
    part.length = b - a;
    out.push_back(std::move(part));
  }
  return out;
}

std::unique_ptr<QTextLayout> singleLine(const QString& text, const QFont& font,
                                        const QList<QTextLayout::FormatRange>& formats) {
  auto layout = std::make_unique<QTextLayout>(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(Qt::LeftToRight);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->setFormats(formats);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  if (line.isValid()) line.setLineWidth(kUnboundedLineWidth);
  layout->endLayout();
  return layout;
}

}  // namespace

GridAdvances::GridAdvances(const QFont& font)
    : font_(withoutKerning(font)),
      spacedFont_(withSpacing(font_)),
      metrics_(font_),
      spaced_(spacedFont_) {
  // Control characters are measured as the layout draws them.
  for (char16_t c = 0x20; c < 0x7F; ++c) ascii_[c] = metrics_.horizontalAdvance(QChar(c));
}

void GridPiece::draw(QPainter& painter, double x, double baselineY) const {
  if (layout) {
    layout->draw(&painter, QPointF(x, baselineY - layout->lineAt(0).ascent()));
    return;
  }
  if (!glyphs || glyphs->runs.isEmpty()) return;
  const QPen pen = painter.pen();
  painter.setPen(color);
  for (const QGlyphRun& run : glyphs->runs) {
    painter.drawGlyphRun(QPointF(x, baselineY - glyphs->ascent), run);
  }
  painter.setPen(pen);
}

std::shared_ptr<const GridGlyphs> GridAdvances::alone(QStringView unit) {
  const QString key = unit.toString();
  auto it = alone_.constFind(key);
  if (it == alone_.constEnd()) {
    if (alone_.size() >= kMeasuresKept) alone_.clear();
    const auto layout = singleLine(key, font_, {});
    auto glyphs = std::make_shared<GridGlyphs>();
    glyphs->runs = layout->glyphRuns();
    glyphs->ascent = layout->lineAt(0).ascent();
    it = alone_.insert(key, std::move(glyphs));
  }
  return *it;
}

bool GridAdvances::measures(const QFont& font) const { return withoutKerning(font) == font_; }

GridAdvances::Measure GridAdvances::measure(QStringView unit, QStringView neighbour,
                                            bool neighbourFirst) {
  const bool inRun = !neighbour.isEmpty() &&
                     takesNeighboursScript(QChar::script(codePointAt(unit, 0)));
  const int script = inRun ? static_cast<int>(QChar::script(codePointAt(neighbour, 0))) : 0;
  // Keyed by the script of the run (negative: its character follows).
  const int run = neighbourFirst ? script : -1 - script;
  if (unit.size() == 1 && !unit[0].isSurrogate() && keepsItsAdvance(unit[0].unicode())) {
    const char16_t c = unit[0].unicode();
    if (!inRun && c < 0x80) return {ascii_[c], 1};
    const qint64 key = static_cast<qint64>(run) * 0x10000 + c;
    auto it = characters_.constFind(key);
    if (it == characters_.constEnd()) {
      if (characters_.size() >= kMeasuresKept) characters_.clear();
      it = characters_.insert(key, inRun ? measureBeside(unit, neighbour, neighbourFirst)
                                         : Measure{metrics_.horizontalAdvance(QChar(c)), 1});
    }
    return *it;
  }
  const QPair<int, QString> key(run, unit.toString());
  auto it = units_.constFind(key);
  if (it == units_.constEnd()) {
    if (units_.size() >= kMeasuresKept) units_.clear();
    Measure m;
    if (inRun) {
      m = measureBeside(unit, neighbour, neighbourFirst);
    } else {
      m.advance = metrics_.horizontalAdvance(key.second);
      m.clusters = clusters(m.advance, spaced_.horizontalAdvance(key.second));
    }
    it = units_.insert(key, m);
  }
  return *it;
}

GridAdvances::Measure GridAdvances::measureBeside(QStringView unit, QStringView neighbour,
                                                  bool neighbourFirst) const {
  QString text = (neighbourFirst ? neighbour : unit).toString();
  text.append(neighbourFirst ? unit : neighbour);
  const int from = neighbourFirst ? static_cast<int>(neighbour.size()) : 0;
  const int to = from + static_cast<int>(unit.size());
  const auto advanceIn = [&](const QFont& font) {
    const auto layout = singleLine(text, font, {});
    const QTextLine line = layout->lineAt(0);
    return line.cursorToX(to) - line.cursorToX(from);
  };
  const double advance = advanceIn(font_);
  return {advance, clusters(advance, advanceIn(spacedFont_))};
}

bool keepsItsAdvance(char32_t cp) noexcept {
  if (cp >= 0x20 && cp < 0x7F) return true;
  if (cp < 0xA0) return false;  // control characters
  // Latin, Greek, Cyrillic and Armenian with their marks; a soft hyphen and
  // the grapheme joiner are drawn as nothing.
  if (cp < 0x590) return cp != 0xAD && cp != 0x34F;
  // Hebrew to Mongolian and the Hangul jamo: right-to-left, joining and
  // conjunct-forming scripts, and jamo that form syllables.
  if (cp < 0x1E00) return false;
  if (cp < 0x2000) return true;  // Latin extended additional, Greek extended
  if (cp < 0x2070) {
    // Punctuation, but neither zero widths and joiners, nor direction
    // controls, nor invisible operators.
    return !(cp >= 0x200B && cp <= 0x200F) && !(cp >= 0x2028 && cp <= 0x202E) && cp < 0x2060;
  }
  if (cp < 0x2E80) return true;  // symbols, arrows, box drawing, dingbats
  if (cp < 0xA4D0) return true;  // CJK, kana, Bopomofo, compatibility jamo, Yi
  if (cp >= 0xAC00 && cp < 0xD7A4) return true;   // Hangul syllables
  if (cp >= 0xF900 && cp < 0xFB1D) return true;   // compatibility ideographs, ligatures
  if (cp >= 0xFE10 && cp < 0xFE20) return true;   // vertical forms
  if (cp >= 0xFE30 && cp < 0xFE70) return true;   // CJK compatibility and small forms
  if (cp >= 0xFF00 && cp < 0xFFF0) return true;   // fullwidth and halfwidth forms
  if (cp >= 0x1F000 && cp < 0x1FB00) {
    // Emoji and pictographs, but not the regional indicators (pairs form
    // flags) nor the skin tones (they form one glyph with the emoji before).
    return !(cp >= 0x1F1E6 && cp <= 0x1F1FF) && !(cp >= 0x1F3FB && cp <= 0x1F3FF);
  }
  return cp >= 0x20000 && cp < 0x40000;  // CJK extensions
}

GridLayout layOutOnGrid(const QString& text, std::span<const GridUnit> units,
                        const QList<QTextLayout::FormatRange>& formats, double charWidth,
                        GridAdvances& advances) {
  GridLayout out;
  const auto n = static_cast<int>(units.size());
  if (n == 0) return out;
  const QStringView all(text);
  const auto endOf = [&](int k) {
    return k + 1 < n ? units[static_cast<std::size_t>(k + 1)].start : static_cast<int>(text.size());
  };
  const auto unitText = [&](int k) {
    const int start = units[static_cast<std::size_t>(k)].start;
    return all.mid(start, endOf(k) - start);
  };
  std::vector<std::int64_t> cellsBefore(static_cast<std::size_t>(n) + 1, 0);
  std::vector<double> spacing(static_cast<std::size_t>(n), 0);
  // Units that may stray in context: checked in the laid-out stretch.
  std::vector<char> checked(static_cast<std::size_t>(n), 0);
  for (int k = 0; k < n; ++k) {
    const auto i = static_cast<std::size_t>(k);
    cellsBefore[i + 1] = cellsBefore[i] + units[i].cells;
  }
  // Most stretches (source code, minified data) are printable ASCII: one
  // script, one font, each character measured alone.
  const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) {
    return c.unicode() >= 0x20 && c.unicode() < 0x7F;
  });
  if (ascii) {
    for (int k = 0; k < n; ++k) {
      const auto i = static_cast<std::size_t>(k);
      spacing[i] = charWidth * units[i].cells - advances.measure(unitText(k)).advance;
    }
  } else {
    // The units whose script a neighbour decides: the nearest unit before
    // with a script of its own, else the first after.
    std::vector<int> scriptFrom(static_cast<std::size_t>(n), -1);
    int owner = -1;
    for (int k = 0; k < n; ++k) {
      if (!takesNeighboursScript(QChar::script(codePointAt(unitText(k), 0)))) owner = k;
      scriptFrom[static_cast<std::size_t>(k)] = owner;
    }
    owner = -1;
    for (int k = n - 1; k >= 0; --k) {
      if (scriptFrom[static_cast<std::size_t>(k)] == k) owner = k;
      if (scriptFrom[static_cast<std::size_t>(k)] < 0) {
        scriptFrom[static_cast<std::size_t>(k)] = owner;
      }
    }
    for (int k = 0; k < n; ++k) {
      const auto i = static_cast<std::size_t>(k);
      const QStringView unit = unitText(k);
      const int from = scriptFrom[i];
      const QStringView neighbour = from >= 0 && from != k ? unitText(from) : QStringView();
      const GridAdvances::Measure m = advances.measure(unit, neighbour, from < k);
      const double target = charWidth * units[i].cells;
      if (m.clusters > 0) spacing[i] = (target - m.advance) / m.clusters;
      bool check = units[i].cells == 0 || m.clusters != 1;
      for (qsizetype j = 0; j < unit.size() && !check; ++j) {
        const char32_t cp = codePointAt(unit, j);
        check = !keepsItsAdvance(cp);
        if (cp > 0xFFFF) ++j;
      }
      checked[i] = check;
    }
  }

  const auto lay = [&](int a, int b) {
    const int from = units[static_cast<std::size_t>(a)].start;
    const int to = endOf(b - 1);
    QList<QTextLayout::FormatRange> parts = slice(formats, from, to);
    for (int k = a; k < b;) {
      const double s = spacing[static_cast<std::size_t>(k)];
      int j = k + 1;
      while (j < b && spacing[static_cast<std::size_t>(j)] == s) ++j;
      if (s != 0) {
        QTextLayout::FormatRange range;
        range.start = units[static_cast<std::size_t>(k)].start - from;
        range.length = endOf(j - 1) - units[static_cast<std::size_t>(k)].start;
        range.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        range.format.setFontLetterSpacing(s);
        parts.push_back(std::move(range));
      }
      k = j;
    }
    ++out.layoutsBuilt;
    out.unitsLaidOut += to - from;
    const bool whole = from == 0 && to == text.size();
    return singleLine(whole ? text : text.mid(from, to - from), advances.font(), parts);
  };
  // Whether unit k of a layout of the units from a on starts on its cells.
  const auto onGrid = [&](const QTextLine& line, int a, int k) {
    const int at = (k < n ? units[static_cast<std::size_t>(k)].start : static_cast<int>(text.size())) -
                   units[static_cast<std::size_t>(a)].start;
    const double expected =
        charWidth * static_cast<double>(cellsBefore[static_cast<std::size_t>(k)] -
                                        cellsBefore[static_cast<std::size_t>(a)]);
    return std::abs(line.cursorToX(at) - expected) <= kTolerance;
  };
  // The checked units of the layout of [a, b) that stray (with the rest of
  // their run of checked units), and whether its end does.
  std::vector<char> alone(static_cast<std::size_t>(n), 0);
  const auto strays = [&](const QTextLayout& layout, int a, int b) {
    const QTextLine line = layout.lineAt(0);
    // The end, from the line's advance: no search for a position in it.
    const double width = charWidth * static_cast<double>(cellsBefore[static_cast<std::size_t>(b)] -
                                                         cellsBefore[static_cast<std::size_t>(a)]);
    bool any = std::abs(line.horizontalAdvance() - width) > kTolerance;
    for (int k = a; k < b;) {
      if (!checked[static_cast<std::size_t>(k)]) {
        ++k;
        continue;
      }
      int j = k;
      bool run = false;
      while (j < b && checked[static_cast<std::size_t>(j)]) {
        run = run || !onGrid(line, a, j);
        ++j;
      }
      run = run || !onGrid(line, a, j);
      if (run) {
        std::fill(alone.begin() + k, alone.begin() + j, 1);
        any = true;
      }
      k = j;
    }
    return any;
  };

  auto whole = lay(0, n);
  if (!strays(*whole, 0, n)) {
    out.pieces.push_back({0, std::move(whole)});
    return out;
  }
  whole.reset();
  // Stretches between the units that strayed are laid out again on their
  // own, and each of those units alone; a stretch that still strays goes a
  // unit at a time.
  // A unit alone is drawn from its glyphs, laid out once for the font: a
  // page of a script that strays would otherwise lay out each of its
  // characters on every new line.
  const auto single = [&](int k) {
    const int start = units[static_cast<std::size_t>(k)].start;
    QColor color;
    for (const auto& range : formats) {
      if (range.start <= start && start < range.start + range.length &&
          range.format.hasProperty(QTextFormat::ForegroundBrush)) {
        color = range.format.foreground().color();
      }
    }
    out.pieces.push_back(
        {cellsBefore[static_cast<std::size_t>(k)], nullptr, advances.alone(unitText(k)), color});
  };
  for (int k = 0; k < n;) {
    int j = k;
    while (j < n && !alone[static_cast<std::size_t>(j)]) ++j;
    // A space between words of a script that strays stands alone as well.
    if (j - k <= 1) {
      single(k++);
      continue;
    }
    auto part = lay(k, j);
    if (strays(*part, k, j)) {
      for (int u = k; u < j; ++u) single(u);
    } else {
      out.pieces.push_back({cellsBefore[static_cast<std::size_t>(k)], std::move(part)});
    }
    k = j;
  }
  return out;
}

}  // namespace tarvel::views
