// The small sheet in which the user types a line number of one side: it
// names the side and the valid range, reads the number leniently (digits of
// any script, full-width digits, digit-group separators, a sign), clamps it
// into the range and hands the chosen line to a completion. An entry that
// is not a number beeps and leaves the sheet open.
//
// The completion runs exactly once per presentation, on the main queue
// after the sheet has ended: with the chosen 0-based line after "跳转" or
// Return, with none after "取消", Escape, closing the sheet's window, the
// parent window going away or this object being destroyed. The owner keeps
// the object while the sheet is shown and asks hasSheet() on its window
// before opening another.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine-interface/api/records.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tarvel::views {

namespace internal {
struct GoToLinePresentation;
}

class GoToLineSheet final : public QObject {
 public:
  using Completion = std::function<void(std::optional<std::int64_t> line)>;

  // `lineCount` below 1 counts as 1; the field shows `current` + 1.
  GoToLineSheet(api::Side side, std::int64_t lineCount, std::int64_t current,
                QObject* parent = nullptr);
  ~GoToLineSheet() override;

  // Shows the sheet window-modally on `window` (after any sheet already
  // there) with the field focused and its text selected. The sheet is shown
  // once per object: presenting again while it is shown replaces the
  // completion (the replaced one is called with none); once it has ended,
  // presenting calls the completion with none at once.
  void present(QWidget* window, Completion completion);

  // The line number (1 to lineCount) in a typed text, or none when it is
  // not a number: white space around it is ignored, a leading "+" or "＋"
  // too; a leading "-", "−" or "－" gives 1; ",", "，", spaces, U+00A0 and
  // U+202F between digits are skipped; every other character must be a
  // decimal digit 0 to 9 of some script. Too large for 64 bits: lineCount.
  static std::optional<std::int64_t> lineNumber(const QString& text, std::int64_t lineCount);

  std::int64_t lineCount() const noexcept { return lineCount_; }
  // The sheet's parts; null once the sheet has ended and was deleted.
  QDialog* dialog() const;
  QLineEdit* field() const;
  QLabel* hintLabel() const;
  QPushButton* goButton() const;
  QPushButton* cancelButton() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void confirm();

  std::int64_t lineCount_;
  class Parts;
  std::unique_ptr<Parts> parts_;
  std::shared_ptr<internal::GoToLinePresentation> presentation_;
  bool presented_ = false;
};

}  // namespace tarvel::views
