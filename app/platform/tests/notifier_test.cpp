/*
 * Checks how notifications reach observers by name and sender object, then the beep hook and the
 * settings store. Observers live in an owner's token set, so destroying the owner ends them, and
 * the tests post through the one shared notifier and compare what the handlers recorded. A post on
 * the main thread has run its handlers before post() returns; one from another thread waits for
 * the main event loop, which the test must spin.
 */
#include "app/platform/notifier.h"

#include <QThread>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/beep.h"
#include "app/platform/internal/settings_path.h"
#include "app/platform/settings.h"
#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

using testing::drainEvents;
using testing::spinUntil;

const QString kName = QString::fromLatin1(names::syntaxHighlightingDidChange);
const QString kOther = QString::fromLatin1(names::autoRefreshSettingDidChange);

// An owner of observers, as windows and views hold them.
struct Owner {
  NotificationTokens observers;
  std::vector<Notification> seen;
};

TEST(NotifierTest, DeliversSynchronouslyByNameAndObject) {
  QObject sender;
  QObject stranger;
  Owner any;
  Owner fromSender;
  any.observers.observe(kName, nullptr, [&](const Notification& n) { any.seen.push_back(n); });
  fromSender.observers.observe(kName, &sender,
                               [&](const Notification& n) { fromSender.seen.push_back(n); });

  struct Post {
    QString name;
    QObject* object;
    // Running totals after the post, not counts for it, since both owners live through the whole
    // table. The third post takes anySeen from 2 to 3 and leaves senderSeen at 1.
    std::size_t anySeen;
    std::size_t senderSeen;
  };
  const Post posts[] = {
      {kName, nullptr, 1, 0},     // no object: only the unfiltered observer
      {kName, &sender, 2, 1},     // the sender: both
      {kName, &stranger, 3, 1},   // another object: only the unfiltered one
      {kOther, &sender, 3, 1},    // another name: neither
  };
  for (const Post& post : posts) {
    Notifier::shared().post(post.name, post.object, {{QStringLiteral("url"), QStringLiteral("/x")}});
    // Before post() returned.
    EXPECT_EQ(any.seen.size(), post.anySeen) << post.name.toStdString();
    EXPECT_EQ(fromSender.seen.size(), post.senderSeen) << post.name.toStdString();
  }
  // Stops the test here on a wrong count, as indexing an empty vector below would be undefined.
  ASSERT_EQ(fromSender.seen.size(), 1u);
  EXPECT_EQ(fromSender.seen[0].object.data(), &sender);
  EXPECT_EQ(fromSender.seen[0].userInfo.value(QStringLiteral("url")).toString(), QStringLiteral("/x"));
}

TEST(NotifierTest, ObserversEndWithTheirOwner) {
  int calls = 0;
  auto owner = std::make_unique<Owner>();
  owner->observers.observe(kName, nullptr, [&](const Notification&) { ++calls; });
  owner->observers.observe(kOther, nullptr, [&](const Notification&) { ++calls; });
  Notifier::shared().post(kName);
  EXPECT_EQ(calls, 1);
  owner.reset();
  // Both names are posted because the owner observed both; calls stays at the 1 from the first
  // post.
  Notifier::shared().post(kName);
  Notifier::shared().post(kOther);
  EXPECT_EQ(calls, 1);
}

TEST(NotifierTest, AnOwnerDestroyedByItsOwnHandlerHearsNothingMore) {
  int later = 0;
  auto owner = std::make_unique<Owner>();
  // This handler destroys the tokens it was registered through while post() is still delivering.
  // The check relies on handlers running in the order they were registered: if the second ran
  // first, later would be 1.
  owner->observers.observe(kName, nullptr, [&](const Notification&) { owner.reset(); });
  owner->observers.observe(kName, nullptr, [&](const Notification&) { ++later; });
  Notifier::shared().post(kName);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(later, 0);
}

TEST(NotifierTest, AFilterObjectThatIsGoneMatchesNothing) {
  int calls = 0;
  Owner owner;
  auto sender = std::make_unique<QObject>();
  owner.observers.observe(kName, sender.get(), [&](const Notification&) { ++calls; });
  sender.reset();
  // A null filter means every object, so a filter whose object has died must not decay into one,
  // nor match a post without an object.
  Notifier::shared().post(kName, nullptr);
  auto replacement = std::make_unique<QObject>();  // may reuse the address
  Notifier::shared().post(kName, replacement.get());
  EXPECT_EQ(calls, 0);
}

TEST(NotifierTest, PostsFromAnotherThreadArriveOnTheMainThread) {
  Owner owner;
  std::vector<QThread*> threads;
  owner.observers.observe(kName, nullptr, [&](const Notification& n) {
    owner.seen.push_back(n);
    threads.push_back(QThread::currentThread());
  });
  std::thread poster([] {
    Notifier::shared().post(kName, nullptr, {{QStringLiteral("n"), 7}});
  });
  // Once joined, the post has returned, and this thread has not run its event loop since, so a
  // queued delivery cannot have arrived yet.
  poster.join();
  // Queued, not run on the poster's thread.
  EXPECT_TRUE(owner.seen.empty());
  ASSERT_TRUE(spinUntil([&] { return !owner.seen.empty(); }));
  // Gives a second, mistaken delivery the chance to arrive before the count is checked.
  drainEvents();
  ASSERT_EQ(owner.seen.size(), 1u);
  EXPECT_EQ(threads[0], QCoreApplication::instance()->thread());
  EXPECT_EQ(owner.seen[0].userInfo.value(QStringLiteral("n")).toInt(), 7);
}

TEST(BeepTest, TheHookCountsBeepsAndGivesBackThePreviousOne) {
  int first = 0;
  int second = 0;
  const auto original = setBeepHook([&] { ++first; });
  beep();
  beep();
  const auto previous = setBeepHook([&] { ++second; });
  beep();
  // Called directly, not through beep(): first gets 2 from the beeps before the swap and 1 from
  // here, second only the beep between.
  previous();
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 1);
  // The test's hooks capture locals by reference and must not stay installed after it returns.
  setBeepHook(original);
}

TEST(SettingsTest, AnInstalledStoreIsTheOneEveryoneUses) {
  auto store = std::make_unique<models::MemorySettingsStore>();
  // Kept because the store's ownership moves away on the next line; the address is compared later.
  models::MemorySettingsStore* raw = store.get();
  installSettingsStore(std::move(store));
  settingsStore().setValue("autoRefresh", models::JSONValue::boolean(false));
  EXPECT_EQ(&settingsStore(), raw);
  EXPECT_TRUE(raw->value("autoRefresh").has_value());
}

TEST(SettingsTest, TheDefaultFileFollowsTheEnvironment) {
  qputenv("TARVEL_SETTINGS_FILE", "/tmp/elsewhere/settings.json");
  EXPECT_EQ(internal::defaultSettingsFilePath(), "/tmp/elsewhere/settings.json");
  qputenv("TARVEL_SETTINGS_FILE", "");
  EXPECT_EQ(internal::defaultSettingsFilePath(), models::FileSettingsStore::defaultFilePath());
  // The environment belongs to the whole process, so the variable would otherwise reach later
  // tests.
  qunsetenv("TARVEL_SETTINGS_FILE");
}

}  // namespace
}  // namespace tarvel::platform
