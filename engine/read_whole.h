// Reading a descriptor to its end into one buffer, under a cap, for inputs
// whose size is unknown or may be wrong: a pipe, a device, a file that grows.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "engine/pages.h"

namespace tarvel_core {

// How much more of the buffer is made ready at a time once a read has gone
// past its first guess.
inline constexpr std::size_t kWholeReadChunk = std::size_t{4} << 20;

// Reads into buf[filled, capacity) until the buffer is full or the input
// ends (`at_end`); false with errno set on a read failure.
inline bool read_into(int fd, char* buf, std::size_t capacity, std::size_t& filled, bool& at_end) {
  at_end = false;
  while (filled < capacity) {
    const ssize_t got = ::read(fd, buf + filled, capacity - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      at_end = true;
      return true;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

enum class WholeRead {
  end,       // the input ended; all of it is in the buffer
  over_cap,  // `cap` bytes arrived and the input had not ended
  failed,    // a read failed; errno says why
};

// Reads `fd` to its end into `buffer`, after the `filled` bytes it holds.
// The buffer's size is the caller's guess and is filled first. An input that
// goes on past it is moved once into a buffer with room for `cap` bytes
// reserved (address space only, never touched ahead) and read on in chunks
// of kWholeReadChunk: memory grows with what arrives, never by
// doubling, so an endless input costs at most `cap` bytes plus the guess,
// and no more than `cap` bytes are ever read. `grow(buffer, n)` makes the
// buffer's size at least `n` and at most its capacity, keeping its first
// bytes, without reallocating; the new bytes need not be initialised (a
// buffer that can grow without touching its memory may take its whole
// capacity at once). On return `filled` counts the bytes held; the buffer's
// size is left as it is (at least `filled`).
// May throw std::bad_alloc when the room for `cap` bytes cannot be had.
template <class Buffer, class Grow>
WholeRead read_whole(int fd, Buffer& buffer, std::size_t& filled, std::size_t cap, Grow grow) {
  for (bool spilled = false;;) {
    bool at_end = false;
    if (!read_into(fd, reinterpret_cast<char*>(buffer.data()), buffer.size(), filled, at_end))
      return WholeRead::failed;
    if (at_end) return WholeRead::end;
    if (filled >= cap) return WholeRead::over_cap;
    if (!spilled) {
      Buffer room;
      room.reserve(cap);
      advise_huge_pages(room.data(), cap);
      grow(room, filled);
      std::memcpy(room.data(), buffer.data(), filled);
      buffer.swap(room);
      spilled = true;
    }
    grow(buffer, std::min(filled + kWholeReadChunk, cap));
  }
}

}  // namespace tarvel_core
