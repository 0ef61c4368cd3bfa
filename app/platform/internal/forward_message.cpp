/*
 * Turns a list of items into one framed byte message and back: encoding gives up at the size
 * limit, while decoding checks the framing first and then filters item by item.
 */
#include "app/platform/internal/forward_message.h"

#include "app/platform/file_names.h"

namespace tarvel::platform::internal {
namespace {

constexpr qsizetype kHeaderBytes = sizeof(kForwardHeader);

}  // namespace

bool isCompareLink(const QString& item) {
  return item.startsWith(QLatin1String("tarvelcompare:"), Qt::CaseInsensitive);
}

bool isFileUrl(const QString& item) { return item.startsWith(QLatin1String("file:"), Qt::CaseInsensitive); }

std::optional<QByteArray> encodeForwardMessage(const QStringList& items, qsizetype maxBytes) {
  QByteArray message(kForwardHeader, kHeaderBytes);
  for (const QString& item : items) {
    const QByteArray bytes = pathBytes(item);
    // The 1 is the item's closing NUL, and an exact fit passes: with maxBytes 12, "/ab" needs 8 +
    // 3 + 1 = 12 and goes, while "/abc" needs 13 and fails the whole list.
    if (message.size() + bytes.size() + 1 > maxBytes) return std::nullopt;
    message.append(bytes);
    message.append('\0');
  }
  return message;
}

std::optional<ForwardMessage> decodeForwardMessage(const QByteArray& bytes) {
  if (bytes.size() < kHeaderBytes || !bytes.startsWith(QByteArrayView(kForwardHeader, kHeaderBytes))) {
    return std::nullopt;
  }
  // Every item ends with its NUL: a message cut short is no message.
  if (bytes.size() > kHeaderBytes && !bytes.endsWith('\0')) return std::nullopt;
  ForwardMessage message;
  qsizetype start = kHeaderBytes;
  while (start < bytes.size()) {
    // Cannot miss, because the last byte is known to be NUL; a message of the header alone skips
    // the loop.
    const qsizetype end = bytes.indexOf('\0', start);
    const QString item = pathFromBytes(QByteArrayView(bytes.constData() + start, end - start));
    start = end + 1;
    // Counted before the filter: "x" and "/a" give carried 2 but one item.
    ++message.carried;
    if (item.isEmpty()) continue;
    if (item.startsWith(QLatin1Char('/')) || isCompareLink(item) || isFileUrl(item)) {
      message.items.append(item);
    }
  }
  return message;
}

}  // namespace tarvel::platform::internal
