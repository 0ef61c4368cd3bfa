/*
 * Carries a window's geometry to and from one settings entry. The constructor restores first and
 * then filters the window's events: moves and resizes feed a single-shot timer that ends in
 * save(), and a hide flushes a save still waiting. save() and restore() share one text format, so
 * they must change together.
 */
#include "app/platform/frame_autosave.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include "app/platform/settings.h"
#include "app/platform/window_frame.h"

namespace tarvel::platform {

namespace {
constexpr int kPauseMs = 400;
}  // namespace

FrameAutosave::FrameAutosave(QWidget* window, QString key, QSize minimum)
    : QObject(window), window_(window), key_(std::move(key)), minimum_(minimum) {
  pause_.setSingleShot(true);
  pause_.setInterval(kPauseMs);
  connect(&pause_, &QTimer::timeout, this, &FrameAutosave::save);
  restore();
  // Installed after restore(), so events sent during the restore do not pass through this filter.
  window_->installEventFilter(this);
}

bool FrameAutosave::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        // Each event restarts the 400 ms, so a long drag is written once, after its last step.
        // Changes while hidden start nothing.
        if (window_->isVisible()) pause_.start();
        break;
      case QEvent::Hide:
        if (pause_.isActive()) {
          pause_.stop();
          save();
        }
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void FrameAutosave::save() {
  // For a maximized or full-screen window this is the frame it returns to, not the screen-filling
  // one.
  const QRect frame = window_->normalGeometry();
  if (!frame.isValid()) return;
  const std::string text = QStringLiteral("%1 %2 %3 %4")
                               .arg(frame.x())
                               .arg(frame.y())
                               .arg(frame.width())
                               .arg(frame.height())
                               .toStdString();
  settingsStore().setValue(key_.toStdString(), models::JSONValue::string(text));
}

bool FrameAutosave::restore() {
  const auto stored = settingsStore().value(key_.toStdString());
  if (!stored) return false;
  const auto text = stored->stringValue();
  if (!text) return false;
  const QStringList parts = QString::fromStdString(*text).split(u' ', Qt::SkipEmptyParts);
  if (parts.size() != 4) return false;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts[i].toInt(&ok);
    if (!ok) return false;
  }
  const QRect frame(values[0], values[1], values[2], values[3]);
  // With a minimum of 400 by 300, "10 20 390 600" is refused because 390 < 400.
  if (frame.width() < minimum_.width() || frame.height() < minimum_.height()) return false;
  // Onto the screens there are now, or not at all.
  return restoreFrame(window_, frame, minimum_);
}

}  // namespace tarvel::platform
