// The strip at the bottom of the text and table windows that shows the
// current row once more as two full-width lines, the left side's above the
// right side's: long lines wrap, inline differences and syntax colours are
// painted as in the panes, a line-ending label appears when the window asks
// for it, and a grey note stands in for a side without a line.
//
// The window decides when the pane is shown and how tall it is, builds a
// `DetailPaneView::Content` for the current row and hands it over with
// `setContent`, which does nothing for content equal to the shown one, so
// it may be called after every caret move. `DetailResizeHandle` is the bar
// above the pane with which the user drags its height.
//
// A line of more than `DetailLineView::wholeLineLimit` UTF-16 units (a
// minified file, a cell of megabytes) is never written whole: its view
// holds a stretch of it around what is to be seen (the difference a move
// or an edit reveals, the caret the window passes with `showColumn`), with
// an ellipsis at each cut end, so a key lays out about a thousand characters
// whatever the length of the line.
//
// Main thread only.
#pragma once

#include <QTextCharFormat>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/models/merge/syntax_highlight_state.h"
#include "app/models/text/row_map.h"
#include "app/views/editor_metrics.h"
#include "engine-interface/api/records.h"

class QLabel;
class QTextEdit;

namespace tarvel::views {

class DetailLineView;
class LongText;

class DetailPaneView final : public QWidget {
 public:
  // One side's line.
  struct Line {
    std::int64_t number = 0;       // 0-based; shown plus one
    QString text;                  // without its line ending
    std::vector<api::Span> spans;  // UTF-16 units of `text`
    // Set only when the ending is to be shown (the two lines of the row end
    // differently and line endings are compared).
    std::optional<api::Eol> eol;
    std::vector<models::SyntaxToken> tokens;  // UTF-16 units of `text`
    // A line of megabytes as its pane holds it, in place of `text` (left
    // empty): only the stretch shown is read of it.
    std::shared_ptr<const LongText> longText;
    std::int64_t length() const noexcept;
    // The units [from, to) of the line.
    QString mid(std::int64_t from, std::int64_t to) const;
    // Memberwise; a text shared by both (a line of megabytes handed on
    // again) is equal without reading it.
    friend bool operator==(const Line& a, const Line& b) {
      return a.number == b.number && a.longText == b.longText && a.text.size() == b.text.size() &&
             (a.text.constData() == b.text.constData() || a.text == b.text) && a.spans == b.spans &&
             a.eol == b.eol && a.tokens == b.tokens;
    }
  };

  struct Content {
    std::optional<Line> left;   // none: the left side has no line in the row
    std::optional<Line> right;  // likewise
    models::RowKind kind = models::RowKind::same;
    bool important = false;  // the row's block is important
    // Lines of the left and right texts; they size the number column.
    std::array<std::int64_t, 2> lineCounts{0, 0};
    friend bool operator==(const Content&, const Content&) = default;
  };

  // Where the window's caret stands: `column` (UTF-16 units) of the side's
  // shown line.
  struct Caret {
    api::Side side = api::Side::left;
    std::int64_t column = 0;
  };

  explicit DetailPaneView(QWidget* parent = nullptr);

  // Shows `content` (none: both lines empty on the text background). Equal
  // content changes nothing. With `caret`, as if showColumn followed, but a
  // line written by stretches is written once, in the stretch it ends in.
  void setContent(std::optional<Content> content, std::optional<Caret> caret = std::nullopt);
  const std::optional<Content>& content() const noexcept { return content_; }

  // After the editor text settings changed (and EditorMetrics::current()
  // was rebuilt): takes the new metrics and lays the lines out again.
  void refreshMetrics();

  // The caret of the window stands at `column` (UTF-16 units) of the side's
  // shown line: when it moved on that line, a line written by stretches
  // shows the stretch around it (the first caret on a line leaves its first
  // difference in view). Lines written whole do not move.
  void showColumn(api::Side side, std::int64_t column);

  DetailLineView* lineView(api::Side side) const noexcept;

  // The pieces of a line of megabytes were counted: a stretch that waited
  // for them (the first difference of a line far into it) is shown now,
  // unless the caret was moved on that line meanwhile.
  void longTextsCounted();

  // The side's line `number`, written by stretches, is about to be edited
  // in place by its owner: the pane lets go of its text, which it shares,
  // so the edit does not copy megabytes. What is shown stays until the next
  // setContent. True when there was such a text.
  bool releaseText(api::Side side, std::int64_t number);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void reloadLines(std::optional<Caret> caret = std::nullopt);

  std::array<DetailLineView*, 2> rows_{};
  std::optional<Content> content_;
};

// One side's line of the detail pane: a number column and a read-only,
// wrapping text view.
class DetailLineView final : public QWidget {
 public:
  // Lines longer than this (UTF-16 units) are written by stretches of
  // twice `stretchHalf` units.
  static constexpr std::int64_t wholeLineLimit = 8192;
  static constexpr std::int64_t stretchHalf = 512;

  // The part of a line written by stretches that the view holds, in UTF-16
  // units of the line.
  struct Stretch {
    std::int64_t from = 0;
    std::int64_t to = 0;
    friend bool operator==(const Stretch&, const Stretch&) = default;
  };

  // A format over the document positions [from, to) of what is written.
  struct Mark {
    int from = 0;
    int to = 0;
    QTextCharFormat format;
    friend bool operator==(const Mark&, const Mark&) = default;
  };

  DetailLineView(api::Side side, QWidget* parent = nullptr);

  api::Side side() const noexcept { return side_; }
  const EditorMetrics& metrics() const noexcept { return metrics_; }
  // Takes EditorMetrics::current().
  void applyMetrics();
  // Shows this side's line of `content` with a number column for `digits`
  // digits. Moving to another line scrolls to its first inline difference;
  // the same line again keeps the user's scroll position. `caret`: as if
  // showColumn(*caret) followed, with the text written once.
  void showLine(const DetailPaneView::Line* line, const DetailPaneView::Content* content,
                int digits, std::optional<std::int64_t> caret = std::nullopt);
  // See DetailPaneView::showColumn.
  void showColumn(std::int64_t column);
  // See DetailPaneView::releaseText.
  bool releaseText(api::Side side, std::int64_t number);
  // See DetailPaneView::longTextsCounted.
  void longTextCounted();
  // Where a stretch waits to be placed until the line's pieces are counted.
  const std::optional<std::int64_t>& waitingStretch() const noexcept { return waiting_; }
  // None while the line is written whole.
  const std::optional<Stretch>& stretch() const noexcept { return stretch_; }
  // The position in the text view's document of a UTF-16 index of the line:
  // a cluster longer than the grid keeps together is written in the pieces
  // the panes draw, each after a zero-width space, which the text view
  // shapes and wraps apart.
  int documentPosition(std::int64_t index) const noexcept;

  double gutter() const noexcept { return gutter_; }
  QLabel* numberLabel() const noexcept { return number_; }
  QTextEdit* textView() const noexcept { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Reveal {
    int position = 0;
  };

  // Writes the text, its colours and the backgrounds from the stored line.
  void render();
  void layoutParts();
  // Scrolls the visual line holding a document position into view.
  void reveal(int position);
  // Chooses the stretch of a long line: around `around` when given, else
  // where it was. A place the line cannot reach without counting it here
  // (its pieces not counted yet) waits in `waiting_` (see longTextCounted),
  // the stretch staying where it was.
  void placeStretch(std::optional<std::int64_t> around);
  // Takes the caret's new column; true when the text must be written again
  // (the stretch moved to it).
  bool followCaret(std::int64_t column);

  api::Side side_;
  EditorMetrics metrics_;
  QTextEdit* text_;
  QLabel* number_;
  double gutter_ = 36;
  std::optional<Reveal> revealRange_;
  std::optional<std::int64_t> shownNumber_;
  std::optional<Stretch> stretch_;
  // The caret's column last passed to showColumn on the shown line.
  std::optional<std::int64_t> caretColumn_;
  std::optional<std::int64_t> waiting_;
  // Units written before the stretch (its leading ellipsis).
  int lead_ = 0;
  // The indices of the line, in order, before which a break is written
  // between the pieces of a long cluster.
  std::vector<std::int64_t> pieceStarts_;
  // What render() shows.
  std::optional<DetailPaneView::Line> line_;
  std::optional<DetailPaneView::Content> content_;
  // What render() last wrote into the document.
  struct Written {
    QString text;
    QTextCharFormat base;
    std::vector<Mark> marks;
    QString label;  // the line ending's, after a space
    QTextCharFormat labelFormat;
    bool stretched = false;
    friend bool operator==(const Written&, const Written&) = default;
  };
  std::optional<Written> written_;
  // False until render() has written the document with the current metrics.
  bool rendered_ = false;
  // The shown line's text was let go (see releaseText): what is written
  // stays until the next line arrives.
  bool released_ = false;
};

// The bar above the detail pane with which its height is dragged. Deltas
// are in the window's logical pixels, positive upwards (the pane grows when
// its top edge is dragged up), measured from the press.
class DetailResizeHandle final : public QWidget {
 public:
  explicit DetailResizeHandle(QWidget* parent = nullptr);

  std::function<void()> onBeginResize;
  std::function<void(double delta)> onResize;
  std::function<void()> onEndResize;
  // A double click: back to the default height.
  std::function<void()> onReset;

  bool dragging() const noexcept { return startY_.has_value(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::optional<double> startY_;  // window y of the press, while dragging
};

}  // namespace tarvel::views
