// The timed status message over a clock the test moves: a timer that wakes
// before the deadline waits for the rest instead of leaving the message up
// for good; a newer message replaces an older one.
#include "app/platform/timed_message.h"

#include <gtest/gtest.h>

#include <QObject>

#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

using namespace std::chrono_literals;
using testing::spinUntil;

struct FakeClock {
  TimedMessage::Clock::time_point now{};
  int reads = 0;
  std::function<TimedMessage::Clock::time_point()> function() {
    return [this] {
      ++reads;
      return now;
    };
  }
};

TEST(TimedMessage, AnEarlyWakeUpWaitsForTheRestAndThenEnds) {
  QObject owner;
  FakeClock clock;
  int ended = 0;
  TimedMessage message(&owner, [&] { ++ended; }, clock.function());
  message.show(QStringLiteral("已复制到右侧"), 5ms);
  EXPECT_EQ(message.text(), QStringLiteral("已复制到右侧"));
  // The clock has not moved, so every wake-up of the timer is early.
  ASSERT_TRUE(spinUntil([&] { return clock.reads >= 3; }));
  EXPECT_EQ(message.text(), QStringLiteral("已复制到右侧"));
  EXPECT_TRUE(message.isArmed()) << "an early wake-up re-arms for what remains";
  EXPECT_EQ(ended, 0);
  clock.now += 5ms;
  ASSERT_TRUE(spinUntil([&] { return ended == 1; }));
  EXPECT_EQ(message.text(), std::nullopt);
  EXPECT_FALSE(message.isArmed());
}

TEST(TimedMessage, ANewerMessageReplacesTheOlderAndClearEndsItWithoutNotice) {
  QObject owner;
  FakeClock clock;
  int ended = 0;
  TimedMessage message(&owner, [&] { ++ended; }, clock.function());
  message.show(QStringLiteral("first"), 5ms);
  message.show(QStringLiteral("second"), 1h);
  clock.now += 10ms;  // past the first deadline only
  EXPECT_EQ(message.text(), QStringLiteral("second"));
  EXPECT_TRUE(message.isArmed());
  EXPECT_EQ(ended, 0);
  message.clear();
  EXPECT_EQ(message.text(), std::nullopt);
  EXPECT_FALSE(message.isArmed());
  EXPECT_EQ(ended, 0);
}

}  // namespace
}  // namespace tarvel::platform
