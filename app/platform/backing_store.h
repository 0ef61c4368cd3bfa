// The memory a new window is drawn into, made ahead of its first paint.
//
// The first expose of a new top-level window makes its backing store: on X
// a new shared-memory segment, attached with a round trip to the server,
// whose pages each fault in when the first paint fills it. On a virtual
// machine a fault costs tens of microseconds, so a 760 × 680 sheet spent
// 10-40 ms there, in the turn that also paints the window and activates it.
//
// Main thread only.
#pragma once

class QWidget;

namespace tarvel::platform {

// Makes the backing store of `window`, a shown top-level widget that is not
// yet exposed, as large as the window, with its pages in memory (one call
// to the kernel, not a fault per page). Does nothing for a widget that is
// hidden, already exposed or already has a store of its size. What the
// store holds is left to the first expose, which paints it whole.
void prepareBackingStore(QWidget* window);

}  // namespace tarvel::platform
