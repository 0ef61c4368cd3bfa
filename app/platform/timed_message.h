// A status message that stands for a given time, then gives way to the
// window's usual status line.
//
// The message ends on its own precise timer. A timer may still fire a little
// before the clock has passed the deadline (the system rounds wake-ups); the
// message then re-arms for what remains instead of giving up, so it never
// stays up longer than asked. A newer message replaces an older one at once.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

namespace tarvel::platform {

class TimedMessage final : public QObject {
 public:
  using Clock = std::chrono::steady_clock;

  // `ended` runs once a message has ended (the owner redraws its status).
  // `now` is the clock the deadline is read on (tests give their own).
  explicit TimedMessage(QObject* parent, std::function<void()> ended,
                        std::function<Clock::time_point()> now = &Clock::now);

  void show(const QString& text, std::chrono::milliseconds duration);
  void clear();

  // The message while it stands; none once it has ended.
  const std::optional<QString>& text() const { return text_; }
  bool isArmed() const { return timer_.isActive(); }

 private:
  void expire();

  std::function<void()> ended_;
  std::function<Clock::time_point()> now_;
  QTimer timer_;
  std::optional<QString> text_;
  Clock::time_point until_{};
};

}  // namespace tarvel::platform
