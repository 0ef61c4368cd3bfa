// Large byte buffers for pixels, classes and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvel_core::image::internal {

// Reserves `size` bytes in `buffer`, which must be empty, in huge pages
// where the kernel gives them. Touching the fresh pages of a 36 MB picture
// one 4 KiB page at a time costs some 9,000 page faults, about a third of
// decoding it; in 2 MiB pages it costs a few dozen. A kernel that declines
// keeps the usual pages.
void reserve_large(std::vector<std::uint8_t>& buffer, std::size_t size);

// `size` zero bytes, reserved as by `reserve_large`.
std::vector<std::uint8_t> zeroed_buffer(std::size_t size);

}  // namespace tarvel_core::image::internal
