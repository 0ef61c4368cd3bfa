// Placing windows: centring a new one, and restoring a window's stored frame
// onto the screens there are now.
//
// A stored frame may come from another monitor layout or from a hand-edited
// settings file ("10 10 99999 99999"); shown as it is, it makes a window no
// screen can hold, which is then stored again on every close.
#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

namespace tarvel::platform {

// The frame to restore on the given screens' available areas: none when it
// touches no screen (the window keeps its default place). Otherwise it lands
// on the screen it overlaps most (the first on a tie), its size is cut to
// that screen's area (never below `minimum`) and it is moved inside it.
std::optional<QRect> clampedFrame(const QRect& frame, const QList<QRect>& screens,
                                  QSize minimum = {});

// A frame of `size` in the middle of `area` (one larger than the area
// reaches past it on every side; the window manager may move it in).
QRect centredFrame(QSize size, const QRect& area);
// Moves `window`, at its present size, to the middle of the primary
// screen's available area (nothing without a screen).
void centreOnScreen(QWidget* window);

// clampedFrame() over the screens of this session, applied to `window`;
// false when the frame was not applied.
bool restoreFrame(QWidget* window, const QRect& frame, QSize minimum = {});

}  // namespace tarvel::platform
