// Desktop::reveal on a given bus (tests use a private one).
#pragma once

#include <QDBusConnection>
#include <QStringList>

namespace tarvel::platform::internal {

void reveal(QDBusConnection bus, const QStringList& paths);

}  // namespace tarvel::platform::internal
