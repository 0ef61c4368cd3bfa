// The keys a read-only grid of one selected cell (the table and hex grids)
// refuses. Main thread only.
#pragma once

#include <QKeyEvent>

namespace tarvel::views {

// An arrow held with Ctrl, Alt or Meta is a command's key (Alt+Down is
// "下一处差异"); it reaches a grid only when that command cannot act, and
// then it moves nothing. With Shift it asks to extend a selection, which a
// grid of one selected cell does not have. The grid beeps for either.
inline bool isRefusedArrow(const QKeyEvent& event) {
  const int key = event.key();
  const bool arrow =
      key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
  return arrow && (event.modifiers() &
                   (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

}  // namespace tarvel::views
