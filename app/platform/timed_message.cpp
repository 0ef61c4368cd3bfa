#include "app/platform/timed_message.h"

#include <utility>

namespace tarvel::platform {

TimedMessage::TimedMessage(QObject* parent, std::function<void()> ended,
                           std::function<Clock::time_point()> now)
    : QObject(parent), ended_(std::move(ended)), now_(std::move(now)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { expire(); });
}

void TimedMessage::show(const QString& text, std::chrono::milliseconds duration) {
  text_ = text;
  until_ = now_() + duration;
  timer_.start(std::max(duration, std::chrono::milliseconds(0)));
}

void TimedMessage::clear() {
  timer_.stop();
  text_.reset();
}

void TimedMessage::expire() {
  if (!text_) return;
  const Clock::time_point now = now_();
  if (now < until_) {
    // Woken early: wait for the rest, rounded up so the next wake-up is not
    // early again by a fraction of a millisecond.
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(until_ - now);
    timer_.start(std::max(rest, std::chrono::milliseconds(1)));
    return;
  }
  text_.reset();
  if (ended_) ended_();
}

}  // namespace tarvel::platform
