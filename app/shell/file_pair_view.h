// The pieces that the contents of the windows over one pair of files
// (table, hex, image) share: the header line over each side and the status
// line under both.
//
// The status line shows, in this order of precedence, the disk check's
// message (a refresh that failed), a timed message, or the window's own
// status; while the files cannot be watched it ends with "无法监视文件的变化，
// 不会自动刷新", whatever stands before it, since that holds until the
// watch works again.
//
// Main thread only.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "app/engine-client/call_error.h"
#include "app/shell/auto_reload.h"

class QHBoxLayout;

namespace tarvel::platform {
class TimedMessage;
}

namespace tarvel::shell {

// Joins the pieces of a header or status line.
inline constexpr char kPairJoin[] = "  ·  ";
// The ending of a status line whose files are not watched.
inline constexpr char kUnwatchedStatus[] = "无法监视文件的变化，不会自动刷新";

// The header line over one side: small secondary text, shortened at its head
// so the file name and what follows stay in view; its text never decides
// the pane's width. 24 pixels high, so the rows of both sides start level.
QLabel* makePairHeader(QWidget* parent);

// Follows a model of a file pair while `alive` lives: each result goes to
// `resultChanged`; a comparison error of a reload the disk check started is
// the check's (told in the status line), any other goes to `failed`.
template <class Model>
void followPairModel(Model& model, std::weak_ptr<bool> alive, AutoReload* reload,
                     std::function<void()> resultChanged,
                     std::function<void(const client::CallError&)> failed) {
  model.onResultChanged = [alive, resultChanged = std::move(resultChanged)] {
    if (!alive.expired()) resultChanged();
  };
  model.onError = [alive, reload, failed = std::move(failed)](const client::CallError& error) {
    if (alive.expired() || reload->takeError(error)) return;
    if (failed) failed(error);
  };
}

class PairStatusBar final : public QWidget {
 public:
  // `ownStatus` builds the window's status from its model.
  PairStatusBar(QWidget* parent, std::function<QString()> ownStatus);

  // The disk check whose message and watch state the line shows.
  void follow(const AutoReload* reload) { reload_ = reload; }
  // Room after the text for a window's own controls.
  QHBoxLayout* trailing() const noexcept { return layout_; }
  QLabel* label() const noexcept { return label_; }

  // Shows `text` instead of the window's status for `duration`.
  void flash(const QString& text, std::chrono::milliseconds duration);
  // The line as it stands now.
  QString text() const;
  // Shows text() (also as the label's accessible name), then runs onUpdated.
  void refresh();
  // After each refresh: the window's toolbar follows.
  std::function<void()> onUpdated;

 private:
  std::function<QString()> ownStatus_;
  const AutoReload* reload_ = nullptr;
  QLabel* label_ = nullptr;
  QHBoxLayout* layout_ = nullptr;
  platform::TimedMessage* transient_ = nullptr;
};

}  // namespace tarvel::shell
