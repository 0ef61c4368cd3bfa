// The look the line tests lay lines out in: the system's fixed-pitch font
// at 13 pixels, every style in black.
#pragma once

#include <QFontDatabase>

#include "app/views/line_layout.h"

namespace tarvel::views::testing {

inline LineLook monospacedLook() {
  LineLook look;
  look.editorFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  look.editorFont.setPixelSize(13);
  look.separatorFont = look.editorFont;
  look.styleColors.fill(Qt::black);
  return look;
}

}  // namespace tarvel::views::testing
