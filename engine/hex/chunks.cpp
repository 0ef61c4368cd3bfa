#include <algorithm>

#include "engine/hex/internal/builder.h"

namespace tarvel_core::hex {

namespace {

// splitmix64 over consecutive states: a bijection of distinct inputs, so the
// 256 values are distinct, and its finaliser mixes every bit.
constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x74617276656c6878;  // any fixed seed
  for (auto& value : table) {
    state += 0x9e3779b97f4a7c15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    value = z ^ (z >> 31);
  }
  return table;
}

}  // namespace

constinit const std::array<std::uint64_t, 256> kGear = make_gear();

std::uint64_t chunk_end(std::span<const std::uint8_t> bytes, std::uint64_t start) {
  const std::uint8_t* data = bytes.data();
  const std::uint64_t limit = std::min<std::uint64_t>(bytes.size(), start + kChunkMax);
  std::uint64_t h = 0;
  std::uint64_t j = start;
  // The first kChunkMin - 1 bytes only feed the hash: no cut can fall there.
  for (const std::uint64_t first_cut = std::min(limit, start + kChunkMin - 1); j < first_cut; ++j) {
    h = (h << 1) + kGear[data[j]];
  }
  for (; j < limit; ++j) {
    h = (h << 1) + kGear[data[j]];
    if ((h & kChunkCutMask) == 0) return j + 1;
  }
  return limit;
}

std::vector<ByteRange> chunks(std::span<const std::uint8_t> bytes) {
  std::vector<ByteRange> out;
  out.reserve(bytes.size() / 96 + 1);
  for (std::uint64_t start = 0; start < bytes.size();) {
    const std::uint64_t end = chunk_end(bytes, start);
    out.push_back({start, end});
    start = end;
  }
  return out;
}

}  // namespace tarvel_core::hex
