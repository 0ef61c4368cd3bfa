// Two files compared frame by frame: which frame meets which, and the walk
// over the pairs that holds one pair of pictures at a time.
#include <algorithm>

#include "engine/image/image.h"
#include "engine/image/internal/decoder.h"

namespace tarvel_core::image {

// Both counts are stored before the early return below, since size and operator[] work from them
// alone when there are no keyed pairs.
FramePairs::FramePairs(const FrameReader& left, const FrameReader& right)
    : left_(left.count()), right_(right.count()) {
  const std::vector<FrameKey>& a = left.keys();
  const std::vector<FrameKey>& b = right.keys();
  // Keys on one side only are not enough; keyed_ then stays empty, which is what marks pairing by
  // position.
  if (a.empty() || b.empty()) return;
  // Both lists come in the one order of keys: a merge meets equals.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    // The end tests come before the key comparisons, so neither list is indexed past its end. Keys
    // A, B against B, C give (0, none), (1, 0), (none, 1).
    if (j == b.size() || (i < a.size() && internal::frame_key_before(a[i], b[j]))) {
      keyed_.push_back({i++, std::nullopt});
    } else if (i == a.size() || internal::frame_key_before(b[j], a[i])) {
      keyed_.push_back({std::nullopt, j++});
    } else {
      // One key is taken from each side, so equals pair in turn: of three against two, the third
      // stands alone.
      keyed_.push_back({i++, j++});
    }
  }
}

std::size_t FramePairs::size() const {
  return keyed_.empty() ? std::max(left_, right_) : keyed_.size();
}

FramePair FramePairs::operator[](std::size_t index) const {
  // The index is not checked here; it must be below size().
  if (!keyed_.empty()) return keyed_[index];
  FramePair pair;
  if (index < left_) pair.left = index;
  if (index < right_) pair.right = index;
  return pair;
}

namespace {

Result<PixelBuffer> next_of(FrameReader* reader) {
  if (reader == nullptr) return PixelBuffer{};
  auto frame = reader->next();
  if (!frame) return std::unexpected(std::move(frame.error()));
  // A reader with no frame left yields an empty picture, not an error.
  return std::move(*frame).value_or(PixelBuffer{});
}

}  // namespace

DecodedPair decode_pair(FrameReader* left, FrameReader* right) {
  Result<PixelBuffer> l = next_of(left);
  // The right frame is not decoded once the left has failed; an empty picture fills its place.
  if (!l) return {std::move(l), PixelBuffer{}};
  return {std::move(l), next_of(right)};
}

std::expected<void, FramesError> compare_frames(FrameReader& left, FrameReader& right,
                                                std::uint8_t tolerance,
                                                const std::function<void(const FrameDiff&)>& each,
                                                const PairDecoder& decode) {
  const FramePairs pairs(left, right);
  for (std::size_t index = 0; index < pairs.size(); ++index) {
    const FramePair pair = pairs[index];
    // A reader is passed on, and so advanced, only when its side has a frame in this pair. That
    // keeps next() in step with the pair's positions, provided neither reader has been read from
    // before the call.
    FrameReader* l = pair.left ? &left : nullptr;
    FrameReader* r = pair.right ? &right : nullptr;
    DecodedPair decoded = decode ? decode(l, r) : decode_pair(l, r);
    if (!decoded.first) {
      return std::unexpected(FramesError{FramesError::Stage::left, decoded.first.error()});
    }
    if (!decoded.second) {
      return std::unexpected(FramesError{FramesError::Stage::right, decoded.second.error()});
    }
    auto diff = compare(*decoded.first, *decoded.second, tolerance);
    if (!diff) return std::unexpected(FramesError{FramesError::Stage::compare, diff.error()});
    // FrameDiff refers to pictures and a result that end with this pass of the loop, so the
    // callback must copy whatever it wants to keep.
    each(FrameDiff{index, pair, *decoded.first, *decoded.second, *diff});
  }
  return {};
}

}  // namespace tarvel_core::image
