// The message of the single-instance forwarder: a fixed 8-byte header, then
// each item's bytes followed by one NUL byte. No item contains NUL.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>

namespace tarvel::platform::internal {

inline constexpr char kForwardHeader[] = "TVOPEN1";  // with its NUL: 8 bytes
inline constexpr char kForwardAck = 'K';

// The items, in order, each as its exact bytes (see pathFromBytes); none
// when they do not fit in `maxBytes`: a message is sent whole or not at all,
// because a receiver that got a part would count the items wrongly.
std::optional<QByteArray> encodeForwardMessage(const QStringList& items, qsizetype maxBytes);

struct ForwardMessage {
  // The items the receiver keeps.
  QStringList items;
  // How many items the message carried, kept or not.
  qsizetype carried = 0;
};

// None when the message is not one (header, framing). Items are read back
// byte for byte (pathFromBytes); kept are absolute paths, "tarvelcompare:"
// links and "file:" URLs (as given: the sender's launch made those of this
// machine paths, so these are for the receiver to refuse). Other items are
// dropped.
std::optional<ForwardMessage> decodeForwardMessage(const QByteArray& bytes);

// Whether `item` names a compare link (the scheme, in any letter case).
bool isCompareLink(const QString& item);
// Whether `item` is written as a "file:" URL (the scheme, in any letter case).
bool isFileUrl(const QString& item);

}  // namespace tarvel::platform::internal
