// Qt's own texts (the file panels' labels, standard buttons, context menus
// of fields) in the interface's language: the whole interface is Chinese,
// whatever the session's locale.
//
// Main thread only.
#pragma once

class QCoreApplication;

namespace tarvel::platform {

// Loads Qt's Simplified Chinese translations into `app` (they stay until
// it ends), with the few texts of Qt's file panel they lack ("Folder").
// Returns false when they are not installed; Qt then keeps its English
// texts.
bool installQtChineseTexts(QCoreApplication* app);

// Makes Qt write numbers, sizes and dates the Chinese way and name file
// types in Chinese, whatever the session's locale: the default locale and
// the system locale (which Qt's file panel formats sizes and dates with)
// become Simplified Chinese. Called before the application object is made
// and before anything else reads the system locale; the environment is
// left as it was, for the programs started from here.
void useChineseFormats();

}  // namespace tarvel::platform
