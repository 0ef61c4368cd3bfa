// Awaiting one signal: it comes, or its sender goes first; either way the
// coroutine ends (a coroutine left suspended is a leak the sanitizer reports).
#include "app/platform/next_signal.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <memory>
#include <optional>

#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

using testing::spinUntil;

struct Sender : QObject {
  using QObject::isSignalConnected;
};

QCoro::Task<> awaitInto(QObject* sender, std::optional<bool>& out) {
  QCoro::Task<bool> waiting = nextSignal(sender, &QObject::objectNameChanged);
  out = co_await waiting;
}

TEST(NextSignal, TheSignalResumesOnALaterTurnAndTheConnectionsGo) {
  Sender sender;
  std::optional<bool> out;
  QCoro::Task<> task = awaitInto(&sender, out);
  EXPECT_FALSE(out.has_value());
  sender.setObjectName(QStringLiteral("one"));
  EXPECT_FALSE(out.has_value()) << "resumed inside the emission";
  ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));
  EXPECT_TRUE(*out);
  // The connections went with the wait.
  EXPECT_FALSE(sender.isSignalConnected(QMetaMethod::fromSignal(&QObject::objectNameChanged)));
  EXPECT_FALSE(sender.isSignalConnected(QMetaMethod::fromSignal(&QObject::destroyed)));
}

TEST(NextSignal, ASenderDestroyedFirstResumesWithFalse) {
  auto sender = std::make_unique<QObject>();
  std::optional<bool> out;
  QCoro::Task<> task = awaitInto(sender.get(), out);
  sender.reset();
  ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));
  EXPECT_FALSE(*out);

  std::optional<bool> none;
  QCoro::Task<> nothing = awaitInto(nullptr, none);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace tarvel::platform
