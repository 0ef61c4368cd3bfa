/*
 * Checks that revealing files goes to a file manager over D-Bus when one answers, and otherwise
 * opens the parent folders as file: URLs. Both ends are recorded in-process: a URL handler catches
 * what QDesktopServices would open, and an object registered on a throwaway session bus catches
 * the D-Bus call. The tests drive internal::reveal with an explicit connection, so the developer's
 * own session bus plays no part. Only the first test goes through the Desktop interface, to check
 * that an installed instance is the one shared() returns.
 */
#include "app/platform/desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include <gtest/gtest.h>

#include "app/platform/file_names.h"
#include "app/platform/internal/desktop_reveal.h"
#include "app/platform/tests/spin.h"

namespace tarvel::platform {
namespace {

using testing::drainEvents;
using testing::spinUntil;

// Takes the file: URLs that QDesktopServices would hand to the desktop.
class UrlRecorder final : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;
  Q_INVOKABLE void open(const QUrl& url) { urls.append(url); }
};

// Stands in for the file manager on a private bus.
class FakeFileManager final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;
  QString startupId;

 public slots:
  // Called by the bus under this exact name, so renaming the slot or changing its arguments breaks
  // the match with the caller.
  void ShowItems(const QStringList& uris, const QString& startup) {
    shown = uris;
    startupId = startup;
  }
};

class RecordingDesktop final : public Desktop {
 public:
  void reveal(const QStringList& paths) override { revealed = paths; }
  QStringList revealed;
};

// Diverts file: URLs for its own lifetime. The destructor's body runs before the recorder member
// is destroyed, so QDesktopServices is never left pointing at a dead object.
struct UrlHandler {
  UrlRecorder recorder;
  UrlHandler() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open"); }
  ~UrlHandler() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
};

// A session bus of our own, ended with the test.
struct PrivateBus {
  QProcess daemon;
  QString address;
  // Connections must be opened under this name, since the destructor closes the one it names.
  QString name = QStringLiteral("tarvel-platform-test");

  bool start() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) return false;
    // Staying in the foreground keeps the daemon a direct child that terminate() can reach. The
    // address goes to descriptor 1, which readLine() below reads.
    daemon.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted() || !daemon.waitForReadyRead()) return false;
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    return !address.isEmpty();
  }
  ~PrivateBus() {
    QDBusConnection::disconnectFromBus(name);
    if (daemon.state() != QProcess::NotRunning) {
      daemon.terminate();
      daemon.waitForFinished();
    }
  }
};

TEST(DesktopTest, AnInstalledDesktopIsTheSharedOne) {
  auto fake = std::make_unique<RecordingDesktop>();
  RecordingDesktop* raw = fake.get();
  Desktop::install(std::move(fake));
  Desktop::shared().reveal({QStringLiteral("/a/b.txt")});
  EXPECT_EQ(raw->revealed, QStringList{QStringLiteral("/a/b.txt")});
  Desktop::install(nullptr);
  EXPECT_NE(&Desktop::shared(), raw);
}

TEST(DesktopTest, WithoutABusRevealOpensEachParentFolderOnce) {
  UrlHandler handler;
  const QDBusConnection dead = QDBusConnection::connectToBus(
      QStringLiteral("unix:path=/nonexistent/tarvel-bus"), QStringLiteral("tarvel-dead-bus"));
  ASSERT_FALSE(dead.isConnected());
  // Three files in two folders give two URLs, in the order the folders first appear. They are
  // checked without spinning, so the fallback has to run before reveal returns.
  internal::reveal(dead, {QStringLiteral("/data/一/a.txt"), QStringLiteral("/data/一/b.txt"),
                          QStringLiteral("/data/二/c.txt")});
  EXPECT_EQ(handler.recorder.urls, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/data/一")),
                                                QUrl::fromLocalFile(QStringLiteral("/data/二"))}));
  QDBusConnection::disconnectFromBus(QStringLiteral("tarvel-dead-bus"));
}

TEST(DesktopTest, RevealAsksTheFileManagerOverDBusAndFallsBackWhenNoneAnswers) {
  PrivateBus bus;
  if (!bus.start()) GTEST_SKIP() << "no dbus-daemon";
  QDBusConnection connection = QDBusConnection::connectToBus(bus.address, bus.name);
  ASSERT_TRUE(connection.isConnected());
  UrlHandler handler;
  // A space with non-ASCII characters, a "#" and a byte that is not UTF-8 each need different care
  // in a URL. All three share the parent /data, so the fallback opens one folder.
  const QStringList paths{QStringLiteral("/data/名 称.txt"), QStringLiteral("/data/b#1.txt"),
                          pathFromBytes("/data/caf\xe9.txt")};

  // No file manager on the bus: the folder opens instead.
  internal::reveal(connection, paths);
  ASSERT_TRUE(spinUntil([&] { return !handler.recorder.urls.isEmpty(); }));
  EXPECT_EQ(handler.recorder.urls, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/data"))});

  FakeFileManager manager;
  ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                        QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  // The fallback's URL from above must go, or the final check that no folder was opened would
  // fail.
  handler.recorder.urls.clear();
  internal::reveal(connection, paths);
  ASSERT_TRUE(spinUntil([&] { return !manager.shown.isEmpty(); }));
  // Gives a late fallback the chance to show itself before the check that none ran.
  drainEvents();
  // An unescaped "#" would start a fragment and cut the name to "b". The lone byte E9 stays %E9;
  // going through UTF-8 as "é" would give %C3%A9, another file's name.
  EXPECT_EQ(manager.shown, (QStringList{QStringLiteral("file:///data/%E5%90%8D%20%E7%A7%B0.txt"),
                                        QStringLiteral("file:///data/b%231.txt"),
                                        QStringLiteral("file:///data/caf%E9.txt")}));
  EXPECT_TRUE(manager.startupId.isEmpty());
  EXPECT_TRUE(handler.recorder.urls.isEmpty());
  connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

}  // namespace
}  // namespace tarvel::platform

#include "desktop_test.moc"
