#include "app/platform/internal/forward_message.h"

#include <QStringDecoder>

namespace tarvel::platform::internal {
namespace {

constexpr qsizetype kHeaderBytes = sizeof(kForwardHeader);

}  // namespace

bool isCompareLink(const QString& item) {
  return item.startsWith(QLatin1String("tarvelcompare:"), Qt::CaseInsensitive);
}

QByteArray encodeForwardMessage(const QStringList& items, qsizetype maxBytes) {
  QByteArray message(kForwardHeader, kHeaderBytes);
  for (const QString& item : items) {
    const QByteArray bytes = item.toUtf8();
    if (message.size() + bytes.size() + 1 > maxBytes) break;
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
  bool haveLink = false;
  qsizetype start = kHeaderBytes;
  while (start < bytes.size()) {
    const qsizetype end = bytes.indexOf('\0', start);
    const QByteArrayView raw(bytes.constData() + start, end - start);
    start = end + 1;
    ++message.carried;
    // A leading U+FEFF is part of the name, not a byte-order mark.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString item = decoder(raw);
    if (decoder.hasError() || item.isEmpty()) continue;
    if (item.startsWith(QLatin1Char('/'))) {
      message.items.append(item);
    } else if (isCompareLink(item) && !haveLink) {
      haveLink = true;
      message.items.append(item);
    }
  }
  return message;
}

}  // namespace tarvel::platform::internal
