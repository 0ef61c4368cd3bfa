#include "app/platform/accessible_name_changes.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

namespace tarvel::platform {
namespace {

// Qt's bridge talks to the accessibility bus over a connection of this
// name; a request sent over it comes from the bus name the bridge's objects
// live under.
constexpr auto kBridgeConnection = "a11y";

void askForNameChanges() {
  QDBusConnection bus(QString::fromLatin1(kBridgeConnection));
  if (!bus.isConnected()) return;
  QDBusMessage request = QDBusMessage::createMethodCall(
      QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
      QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
  // The last argument limits the request to this application's events: the
  // registry tells only its bridge, and other applications send nothing more.
  request << QStringLiteral("Object:PropertyChange:AccessibleName") << QStringList()
          << bus.baseService();
  bus.call(request, QDBus::NoBlock);
}

}  // namespace

AccessibleNameChanges::AccessibleNameChanges() {
  QAccessible::installActivationObserver(this);
  if (QAccessible::isActive()) askForNameChanges();
}

AccessibleNameChanges::~AccessibleNameChanges() { QAccessible::removeActivationObserver(this); }

void AccessibleNameChanges::accessibilityActiveChanged(bool active) {
  if (active) askForNameChanges();
}

}  // namespace tarvel::platform
