// The icon of a comparison row in the Open Recent and Open Session menus
// (and the Home window's lists): the file manager's icon of the left item
// while it exists, else a sign that it is missing; "/dev/null" (a side
// without a file) has a sign of its own. Never a null icon: bundled symbols
// stand in where the desktop's icon theme has none.
//
// Main thread only.
#pragma once

#include <QIcon>
#include <QString>

#include "app/models/sessions/session_descriptor.h"

namespace tarvel::shell {

QIcon comparisonIcon(models::ComparisonKind kind, const QString& leftPath);

}  // namespace tarvel::shell
