#include "app/text/pane_geometry.h"

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <cmath>

#include "app/models/text/row_heights.h"
#include "app/views/line_layout.h"

namespace tarvel::text {
namespace {

// Visual lines as a 64-bit index: a y far outside any document (or a
// display count that would overflow a double's exact range) is clamped
// before the conversion, which would otherwise be undefined.
std::int64_t visualLineAt(double y, double lineHeight) noexcept {
  if (!std::isfinite(y)) return 0;
  const double v = std::floor(y / lineHeight);
  constexpr double kLimit = 9.0e15;  // below 2^53: every integer exact
  return static_cast<std::int64_t>(std::clamp(v, -1.0, kLimit));
}

// Decodes one UTF-8 sequence at `i`; ill-formed bytes read as U+FFFD, one
// byte each.
char32_t decode(std::string_view s, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(extra) > s.size()) {
    i = s.size();
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

double PaneGeometry::gutterWidth(std::int64_t lineCount, double charWidth) noexcept {
  // The merge window's columns number their lines the same way.
  return views::gutterWidth(lineCount, charWidth);
}

std::int64_t PaneGeometry::segmentIndex(std::int64_t column,
                                        std::span<const std::int64_t> breaks) noexcept {
  // A wrapped line of megabytes has hundreds of thousands of breaks.
  const auto after = std::upper_bound(breaks.begin(), breaks.end(), column);
  return after == breaks.begin() ? 0 : static_cast<std::int64_t>(after - breaks.begin()) - 1;
}

std::int64_t PaneGeometry::displayColumns(std::string_view utf8, int tabWidth) noexcept {
  const std::int64_t tab = std::max(tabWidth, 1);
  std::int64_t columns = 0;
  std::size_t i = 0;
  // A block without a tab or a byte above ASCII is measured at once, in a
  // loop the compiler vectorises (a line of megabytes is measured on every
  // edit of it); other blocks character by character.
  constexpr std::size_t kBlock = 64;
  std::size_t slowUntil = 0;
  while (i < utf8.size()) {
    if (i >= slowUntil && utf8.size() - i >= kBlock) {
      // Eight bytes a word: none with its top bit set, none a tab.
      constexpr std::uint64_t kOnes = 0x0101010101010101ull;
      constexpr std::uint64_t kTops = 0x8080808080808080ull;
      std::uint64_t flags = 0;
      for (std::size_t j = i; j < i + kBlock; j += 8) {
        std::uint64_t w;
        std::memcpy(&w, utf8.data() + j, 8);
        const std::uint64_t tabs = w ^ (kOnes * '\t');
        flags |= (w | ((tabs - kOnes) & ~tabs)) & kTops;
      }
      if (flags == 0) {
        columns += kBlock;
        i += kBlock;
        continue;
      }
      slowUntil = i + kBlock;
    }
    // ASCII runs are the common case: one column a byte.
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      ++i;
      columns = b == '\t' ? (columns / tab + 1) * tab : columns + 1;
      continue;
    }
    // CJK ideographs (U+4E00 to U+9FFF), the bulk of Chinese text, are two
    // columns each; other characters as the line is drawn.
    if (b >= 0xE4 && b <= 0xE9 && i + 2 < utf8.size() &&
        (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(utf8[i + 2]) & 0xC0) == 0x80) {
      const auto cp = static_cast<char32_t>(((b & 0x0F) << 12) |
                                            ((static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
                                            (static_cast<unsigned char>(utf8[i + 2]) & 0x3F));
      if (cp >= 0x4E00) {
        columns += 2;
        i += 3;
        continue;
      }
    }
    columns += views::codePointCells(decode(utf8, i));
  }
  return columns;
}

PaneGeometry::PaneGeometry(double lineHeight, const models::RowHeights& heights,
                           std::int64_t displayCount) noexcept
    : lineHeight_(lineHeight > 0 ? lineHeight : 1),
      heights_(&heights),
      displayCount_(std::max<std::int64_t>(displayCount, 0)) {}

double PaneGeometry::rowTop(std::int64_t display) const noexcept {
  return lineHeight_ * static_cast<double>(heights_->visualStart(display));
}

std::int64_t PaneGeometry::rowLines(std::int64_t display) const noexcept {
  return heights_->linesOfDisplay(display);
}

double PaneGeometry::contentHeight() const noexcept {
  return lineHeight_ * static_cast<double>(heights_->totalLines(displayCount_));
}

std::int64_t PaneGeometry::displayRow(double y) const noexcept {
  if (displayCount_ == 0) return 0;
  const std::int64_t d = heights_->displayAtVisualLine(visualLineAt(y, lineHeight_));
  return std::clamp<std::int64_t>(d, 0, displayCount_ - 1);
}

std::pair<std::int64_t, std::int64_t> PaneGeometry::rowsBetween(double top,
                                                                double bottom) const noexcept {
  if (displayCount_ == 0) return {0, -1};
  const std::int64_t first = displayRow(top);
  // The bottom edge itself belongs to the next row; a band ending exactly
  // at a row's top does not meet that row.
  const std::int64_t last = bottom > top ? displayRow(std::nextafter(bottom, top)) : first;
  return {first, last};
}

ScrollAnchor PaneGeometry::scrollAnchor(double y) const noexcept {
  const std::int64_t d = displayRow(y);
  const double top = rowTop(d);
  const double height = lineHeight_ * static_cast<double>(rowLines(d));
  double f = (y - top) / height;
  if (!(f >= 0)) f = 0;  // negative or not a number
  if (f > 1) f = 1;
  return {static_cast<double>(d) + f, d};
}

double PaneGeometry::y(double anchor) const noexcept {
  if (displayCount_ == 0) return 0;
  if (!std::isfinite(anchor)) return 0;
  const double whole = std::clamp(std::floor(anchor), 0.0, static_cast<double>(displayCount_ - 1));
  const auto d = static_cast<std::int64_t>(whole);
  // Outside the rows the distance goes on at the first or last row's height.
  return rowTop(d) + (anchor - whole) * lineHeight_ * static_cast<double>(rowLines(d));
}

}  // namespace tarvel::text
