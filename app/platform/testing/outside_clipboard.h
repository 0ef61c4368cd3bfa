// Another program owning the X clipboard with a text (the helper
// tarvel_x_clipboard_owner), for tests and benchmarks of pasting from it.
// Held, it answers nobody until released: a read that waits for it shows
// whether the main thread waits too.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tarvel::platform::testing {

class OutsideClipboard {
 public:
  // Offers the bytes of `file`, in pieces of `piece` bytes when longer.
  OutsideClipboard(const QString& program, const QString& file, bool hold,
                   qint64 piece = 256 * 1024) {
    QStringList arguments{file, QStringLiteral("--piece"), QString::number(piece)};
    if (hold) arguments << QStringLiteral("--hold");
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, arguments);
  }
  ~OutsideClipboard() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10'000)) process_.kill();
    process_.waitForFinished();
  }
  OutsideClipboard(const OutsideClipboard&) = delete;
  OutsideClipboard& operator=(const OutsideClipboard&) = delete;

  // Whether it owns the clipboard (it said so); the limit only ends a
  // broken run.
  bool ready() {
    while (!process_.canReadLine()) {
      if (process_.state() == QProcess::NotRunning || !process_.waitForReadyRead(30'000)) {
        return false;
      }
    }
    return process_.readLine().trimmed() == "ready";
  }
  // Lets a held owner answer.
  void release() {
    process_.write("go\n");
    process_.waitForBytesWritten();
  }

 private:
  QProcess process_;
};

// Writes `bytes` to `path` for an owner to offer.
inline bool writeOffer(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace tarvel::platform::testing
