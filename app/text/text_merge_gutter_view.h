// The 46-pixel strip between the two text panes. For every run of differing
// rows that the right pane shows it paints a band across the strip at the
// run's height, coloured by the run's kind, so the eye can follow a
// difference from one pane to the other.
//
// The strip keeps no model: the window hands it the rows, the display map,
// the row heights and the right pane's scroll geometry after every change
// that moves rows (`updateBands`), or empties it when the comparison is in no
// state to show bands (`clear`). Only the visible display rows are
// examined, so an update costs the visible height, not the text's length.
//
// Main thread only.
#pragma once

#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "app/models/display_map.h"
#include "app/models/row_heights.h"
#include "app/models/row_map.h"
#include "app/views/theme.h"

namespace tarvel::text {

class TextMergeGutterView final : public QWidget {
 public:
  static constexpr int kWidth = 46;

  // One band: its rectangle in the strip's coordinates and its fill.
  struct Band {
    enum class Fill : std::uint8_t { textBackground, changed, inserted, filler };
    QRectF rect;
    Fill fill = Fill::changed;
    // The aligned row at which the run starts within the visible rows.
    std::int64_t row = 0;
    friend bool operator==(const Band&, const Band&) = default;
  };

  explicit TextMergeGutterView(QWidget* parent = nullptr);

  // Rebuilds the bands of the display rows inside `clipRect` (the right
  // pane's visible area in the strip's coordinates), scrolled by
  // `scrollOffset` (the pane's vertical scroll position) with visual lines
  // `lineHeight` high, and repaints. Geometry that is empty or not finite
  // clears the strip.
  void updateBands(const models::RowMap& rowMap, const models::DisplayMap& display,
                   const models::RowHeights& heights, QRectF clipRect, double scrollOffset,
                   double lineHeight);
  // No bands; background and edge lines only.
  void clear();

  const std::vector<Band>& bands() const noexcept { return bands_; }
  QColor fillColor(Band::Fill fill) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<Band> bands_;
};

}  // namespace tarvel::text
