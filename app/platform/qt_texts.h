// Qt's own texts (the file panels' labels, standard buttons, context menus
// of fields) in the interface's language: the whole interface is Chinese,
// whatever the session's locale.
//
// Main thread only.
#pragma once

class QCoreApplication;

namespace tarvel::platform {

// Loads Qt's Simplified Chinese translations into `app` (they stay until
// it ends). Returns false when they are not installed; Qt then keeps its
// English texts.
bool installQtChineseTexts(QCoreApplication* app);

}  // namespace tarvel::platform
