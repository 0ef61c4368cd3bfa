// The copies of a picture that the image panes draw below 1×: the picture
// reduced by a power of two in one pass over it.
#pragma once

#include <QImage>

namespace tarvel::heximage {

// `image` reduced to (width >> step) × (height >> step), at least 1 × 1,
// each pixel made from its 2^step × 2^step block of the picture (the
// columns and rows past the last whole block are left out):
// - premultiplied RGBA: the block's average, as halving `step` times with a
//   box filter would give;
// - indexed difference marks: the block's strongest class (differing, then
//   one-sided, then agreeing, then outside), so that a difference of one
//   pixel still shows when zoomed out;
// - any other format: Qt's smooth scaling.
// `image` itself for step 0 or a null image.
QImage downscaled(const QImage& image, int step);

}  // namespace tarvel::heximage
