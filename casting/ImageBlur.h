// Image helpers of the casting input window: stretching an image and a
// Gaussian blur of our own (separable, fixed-point, so the same input gives
// the same pixels on every machine).
//
// Pure functions on QImage; callable from any thread (no QPixmap).
#pragma once

#include <QImage>
#include <QSize>

namespace vx {

// A new image of `size` into which `image` is drawn whole, smoothly.
QImage scaleToSize(const QImage& image, QSize size);

// `image` stretched to `screenSize` and blurred with a Gaussian of standard
// deviation `radius` pixels (edges extended). A null image or an empty size
// gives a null image; a radius of 0 or less only stretches.
QImage gaussianBlurOfRadius(const QImage& image, double radius, QSize screenSize);

}  // namespace vx
