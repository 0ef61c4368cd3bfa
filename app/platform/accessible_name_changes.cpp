#include "app/platform/accessible_name_changes.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>
#include <QWidget>

namespace tarvel::platform {
namespace {

// Qt's bridge talks to the accessibility bus over a connection of this name
// and publishes each interface under this prefix and its unique id; a signal
// sent over that connection comes from the bus name its objects live under.
constexpr auto kBridgeConnection = "a11y";
constexpr auto kObjectPathPrefix = "/org/a11y/atspi/accessible/";

}  // namespace

void announceNameChange(QWidget* widget) {
  if (widget == nullptr || !QAccessible::isActive()) return;
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  if (accessible == nullptr) return;
  QDBusConnection bus(QString::fromLatin1(kBridgeConnection));
  if (!bus.isConnected()) return;
  const QString path =
      QString::fromLatin1(kObjectPathPrefix) + QString::number(QAccessible::uniqueId(accessible));
  QDBusMessage change = QDBusMessage::createSignal(
      path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"));
  change << QStringLiteral("accessible-name") << 0 << 0
         << QVariant::fromValue(QDBusVariant(accessible->text(QAccessible::Name)))
         << QVariantMap();
  bus.send(change);
}

}  // namespace tarvel::platform
