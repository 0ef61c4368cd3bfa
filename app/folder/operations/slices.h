// Work over many items on the main thread, a slice at a time: between two
// slices the event loop runs (input, paints, timers), so reading a selection
// of hundreds of thousands of rows never holds it longer than one slice.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>

namespace tarvel::folder::ops {

// Calls `work(begin, end)` for consecutive ranges that cover [0, count),
// each at most `slice` long (at least 1), returning to the event loop before
// every range but the first. Gives false, without calling `work` again, when
// `stop()` is true before a range; true once every range is done.
QCoro::Task<bool> inSlices(std::size_t count, std::size_t slice,
                           std::function<void(std::size_t begin, std::size_t end)> work,
                           std::function<bool()> stop);

}  // namespace tarvel::folder::ops
