// Colours from 0xRRGGBB numbers, as the casting windows name them.
#pragma once

#include <QColor>
#include <cstdint>

namespace vx {

// Red (hex & 0xFF0000) >> 16, green (hex & 0xFF00) >> 8, blue hex & 0xFF,
// each over 255, with the given alpha (0..1).
QColor colorWithHex(int32_t hex, double alpha = 1.0);
QColor whiteColorWithAlpha(double alpha);
QColor blackColorWithAlpha(double alpha);

}  // namespace vx
