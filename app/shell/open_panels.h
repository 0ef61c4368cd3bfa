// The open panels of new comparisons: Qt's own file dialog (so the accept
// button can be named), window-modal, with the panel's message shown in it.
//
// Main thread only.
#pragma once

#include <QString>
#include <QStringList>

namespace tarvel::platform {
class OpenPanel;
}

namespace tarvel::shell {

struct PanelSpec {
  QString title;    // the window title; the message when empty
  QString message;  // shown in the panel
  QString prompt;   // the accept button
  bool multiple = false;
  bool folders = false;  // folders are chosen, not files
  bool imagesOnly = false;
  bool canCreateFolders = false;
  QString directory;  // where it starts; empty: where Qt starts
};

// A new panel, not shown. It opens what its name field holds.
platform::OpenPanel* makeOpenPanel(const PanelSpec& request);

// The name filter of the image panels: the images the engine decodes.
QString imageNameFilter();

}  // namespace tarvel::shell
