#include "app/text/job_clock.h"

#include <QTimer>
#include <algorithm>

namespace tarvel::text {
namespace {

class QtTimer final : public JobClock::Timer {
 public:
  QtTimer(JobClock::Duration delay, std::function<void()> fire) : timer_(new QTimer) {
    timer_->setSingleShot(true);
    // The delays are short and meant exactly: a coarse timer could stretch
    // 30 ms by several milliseconds.
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(fire));
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
    timer_->start(std::max(ms, std::chrono::milliseconds(0)));
  }
  ~QtTimer() override {
    timer_->stop();
    // The timer may be the one whose call is running right now.
    timer_->deleteLater();
  }

 private:
  QTimer* timer_;
};

class SystemClock final : public JobClock {
 public:
  Duration now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
  std::unique_ptr<Timer> start(Duration delay, std::function<void()> fire) override {
    return std::make_unique<QtTimer>(delay, std::move(fire));
  }
};

}  // namespace

std::shared_ptr<JobClock> JobClock::system() { return std::make_shared<SystemClock>(); }

}  // namespace tarvel::text
