// The 46-pixel strip between the two text panes. For every run of differing
// rows that the right pane shows it paints a band across the strip at the
// run's height, coloured by the run's kind, so the eye can follow a
// difference from one pane to the other, and puts small arrow buttons on it
// that copy the run to the other side (both ways for changed rows, towards
// the empty side for one-sided rows).
//
// A button is known by the run's first visible row, its target side and
// the display generation it was made under; an update reuses the buttons
// whose key stays, so scrolling that keeps a run's first visible row keeps
// its button. Buttons no run asks for are put away hidden (a screenful of
// them) and taken again, under a new key, for the runs of later updates, so
// a filter change or a page of scrolling makes no new widgets. Only shown
// buttons answer: a click hands the key to `onCopy`, whose receiver
// refuses a generation that is no longer current.
//
// New rows (a key typed) keep the buttons shown: a run's button from the
// rows before takes the run's new key where the run starts at the same row,
// and a strip cleared while the rows are rebuilt keeps its buttons shown,
// blank and deaf, until the event ends, for the update that follows in it
// to take. Showing or hiding a widget asks the X server where the pointer
// is, and waits for the answer: two of each on every key otherwise. A
// button pressed when the rows change is not carried over, so that its
// release cannot copy a run of the new rows.
//
// A screen reader finds the shown buttons alone, as children of the strip:
// a button put away or retired stands for no run and is not listed. A
// button's accessible press is its click, made at once (Qt's own waits
// 100 ms with the button held down, and rows rebuilt meanwhile would drop
// it), and only while no sheet or alert holds the window.
//
// While the window's input waits (an edit being made, the comparison being
// redone), a click, on a button, a blank one or the strip between them,
// waits too, as the place it was given at, and is made there in its turn
// on the buttons of the rows as they are then: what a click given after
// the work before it would have hit. A click on a blank button with
// nothing to wait for is made the same way at once. A click is never
// dropped unheard.
//
// The strip keeps no model: the window hands it the rows, the display map,
// the row heights and the right pane's scroll geometry after every change
// that moves rows (`updateBands`), or empties it when the comparison is in no
// state to show bands (`clear`). Only the visible display rows are
// examined, so an update costs the visible height, not the text's length.
//
// Main thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/models/text/display_map.h"
#include "app/models/text/row_heights.h"
#include "app/models/text/row_map.h"
#include "app/views/theme.h"

namespace tarvel::text {

class TextMergeGutterView final : public QWidget {
 public:
  static constexpr int kWidth = 46;
  // Runs shown less high than this get no buttons.
  static constexpr double kMinimumButtonHeight = 12;

  // What a button stands for: the aligned row at which its run starts
  // within the visible rows, the side it copies onto, and the display
  // generation of the update that made it.
  struct Key {
    std::int64_t row = 0;
    api::Side target = api::Side::left;
    std::int64_t generation = 0;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  // One arrow button on a band.
  class ArrowButton final : public QAbstractButton {
   public:
    ArrowButton(Key key, QWidget* parent);
    const Key& key() const noexcept { return key_; }
    // A put-away button taken for another run.
    void setKey(Key key);
    // Blank while the strip is cleared and not yet put away.
    void setRetired(bool retired);
    bool retired() const noexcept { return retired_; }
    // The colour of the arrow while enabled.
    void setTint(QColor tint);
    QColor tint() const { return tint_; }
    QSize sizeHint() const override { return {20, 16}; }

   protected:
    void paintEvent(QPaintEvent* event) override;

   private:
    void nameForTarget();

    Key key_;
    QColor tint_;
    bool retired_ = false;
  };

  // The buttons' part of an update: the display generation, and whether a
  // side can be edited (a button onto a side that cannot is disabled).
  struct ButtonContext {
    std::int64_t generation = 0;
    std::function<bool(api::Side)> canEdit;
  };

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
  // clears the strip. With `buttons`, the runs get their arrow buttons.
  void updateBands(const models::RowMap& rowMap, const models::DisplayMap& display,
                   const models::RowHeights& heights, QRectF clipRect, double scrollOffset,
                   double lineHeight, std::optional<ButtonContext> buttons = std::nullopt);
  // No bands and no buttons; background and edge lines only.
  void clear();

  const std::vector<Band>& bands() const noexcept { return bands_; }
  const std::map<Key, ArrowButton*>& buttons() const noexcept { return buttons_; }
  QColor fillColor(Band::Fill fill) const;
  // Whether a click on `button` reaches `onCopy`: it is the strip's shown
  // button under its key, and enabled.
  bool answers(const ArrowButton* button) const;
  // Whether `button` is shown and enabled (answering, or blank until the
  // rows are back): its click is taken, at once or in its turn.
  bool offers(const ArrowButton* button) const;

  // Run by an enabled button that is still the strip's under its key.
  std::function<void(std::int64_t row, api::Side target, std::int64_t generation)> onCopy;
  // Asked first of every click on the strip, on a button or between them,
  // with its place: true when the window keeps the click for its turn
  // (input waits), which then gives it to `clickAt`. A click is a place,
  // as a click given later would be: by its turn the rows, and the strip's
  // buttons, may have changed.
  std::function<bool(QPoint at)> keepClick;
  // A click at `at` on the strip as it is now: the shown button there
  // copies its run (true); a disabled one, or none, does nothing (false).
  bool clickAt(QPoint at);
  // Brings the strip up to date for the rows now (the window's update):
  // for a click on a blank button, given between the strip's clear and
  // the update that follows it with nothing to wait for.
  std::function<void()> refreshNow;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void copyDifference(ArrowButton* sender);
  // The button for `key`: its own, the same run's from other rows, a
  // retired one, a put-away one, or a new one; shown and keyed.
  ArrowButton* takeButton(const Key& key);
  // Hides what `clear` retired once its event is over.
  void putAwayRetired();
  void putAway(ArrowButton* button);

  // Hidden buttons kept for reuse: a screenful of a filter's runs.
  static constexpr std::size_t kHiddenButtons = 128;

  std::vector<Band> bands_;
  std::map<Key, ArrowButton*> buttons_;
  // Buttons no run asked for, hidden, by the key they last had; taken again
  // by later updates. Never clicked: `buttons_` alone answers a click.
  std::map<Key, ArrowButton*> hidden_;
  // Buttons of the rows before the last `clear`, still shown until
  // `putAwayRetired` runs; deaf like the hidden ones.
  std::map<Key, ArrowButton*> retired_;
  bool putAwayQueued_ = false;
};

}  // namespace tarvel::text
