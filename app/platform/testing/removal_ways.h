// Keys scripted for the editing tests of the text panes and the merge
// output, and every way a user removes a selection, so that both editors
// are held to the same list.
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QString>
#include <functional>
#include <vector>

namespace tarvel::platform::testing {

// A key with its modifiers, or text typed.
struct Stroke {
  Qt::Key key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers = {};
  const char* typed = nullptr;
};

// Presses the strokes in order through the editor's own key and type steps.
inline void pressStrokes(const std::vector<Stroke>& strokes,
                         const std::function<void(Qt::Key, Qt::KeyboardModifiers)>& key,
                         const std::function<void(const QString&)>& type) {
  for (const Stroke& s : strokes) {
    if (s.typed) {
      type(QString::fromUtf8(s.typed));
    } else {
      key(s.key, s.modifiers);
    }
  }
}

// A way of removing a selection: its keys, and the clipboard's text to set
// first when it is not null. Typed or pasted text is taken back with
// Backspace, so every way leaves what the removal alone leaves.
struct RemovalWay {
  const char* name;
  std::vector<Stroke> keys;
  const char* clipboard = nullptr;
};

inline std::vector<RemovalWay> removalWays() {
  return {
      {"Delete", {{Qt::Key_Delete}}},
      {"Backspace", {{Qt::Key_Backspace}}},
      {"cut", {{Qt::Key_X, Qt::ControlModifier}}},
      {"typed over, then the letter taken back", {{.typed = "x"}, {Qt::Key_Backspace}}},
      {"pasted over, then the letter taken back",
       {{Qt::Key_V, Qt::ControlModifier}, {Qt::Key_Backspace}},
       "y"},
  };
}

inline void prepareClipboard(const RemovalWay& way) {
  if (way.clipboard) QApplication::clipboard()->setText(QString::fromUtf8(way.clipboard));
}

}  // namespace tarvel::platform::testing
