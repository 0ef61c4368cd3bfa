/*
 * Maps a line ending to its label; `none` leaves the switch and takes the last return.
 */
#include "app/views/eol_text.h"

namespace tarvel::views {

QString eolText(api::Eol eol) {
  switch (eol) {
    case api::Eol::lf:
      return QStringLiteral("LF");
    case api::Eol::crLf:
      return QStringLiteral("CRLF");
    case api::Eol::cr:
      return QStringLiteral("CR");
    case api::Eol::none:
      break;
  }
  return QStringLiteral("无换行符");
}

}  // namespace tarvel::views
