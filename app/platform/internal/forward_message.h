// The message of the single-instance forwarder: a fixed 8-byte header, then
// each item as UTF-8 followed by one NUL byte. No item contains NUL.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>

namespace tarvel::platform::internal {

inline constexpr char kForwardHeader[] = "TVOPEN1";  // with its NUL: 8 bytes
inline constexpr char kForwardAck = 'K';

// The items, in order, as long as the message stays within `maxBytes`; the
// items after the first that does not fit are left out.
QByteArray encodeForwardMessage(const QStringList& items, qsizetype maxBytes);

struct ForwardMessage {
  // The items the receiver keeps.
  QStringList items;
  // How many items the message carried, kept or not.
  qsizetype carried = 0;
};

// None when the message is not one (header, framing). Items that are not
// valid UTF-8, neither an absolute path nor a "tarvelcompare:" link, or a
// link after the first, are dropped.
std::optional<ForwardMessage> decodeForwardMessage(const QByteArray& bytes);

// Whether `item` names a compare link (the scheme, in any letter case).
bool isCompareLink(const QString& item);

}  // namespace tarvel::platform::internal
