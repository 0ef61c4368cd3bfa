/*
 * Runs a callback over consecutive index ranges as a coroutine that yields to the event loop
 * between them.
 */
#include "app/folder/operations/slices.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace tarvel::folder::ops {

QCoro::Task<bool> inSlices(std::size_t count, std::size_t slice,
                           std::function<void(std::size_t begin, std::size_t end)> work,
                           std::function<bool()> stop) {
  // With a slice of 0, `begin` would never advance and the loop would not end.
  slice = std::max<std::size_t>(slice, 1);
  for (std::size_t begin = 0; begin < count; begin += slice) {
    if (begin > 0) {
      QCoro::Task<> turn = QCoro::sleepFor(std::chrono::milliseconds(0));
      co_await turn;
    }
    if (stop && stop()) co_return false;
    work(begin, std::min(count, begin + slice));
  }
  co_return true;
}

}  // namespace tarvel::folder::ops
