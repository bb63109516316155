#include "casting/ColorHex.h"

namespace vx {

QColor colorWithHex(int32_t hex, double alpha) {
  return QColor::fromRgbF(static_cast<float>(((hex & 0xFF0000) >> 16) / 255.0),
                          static_cast<float>(((hex & 0xFF00) >> 8) / 255.0),
                          static_cast<float>((hex & 0xFF) / 255.0), static_cast<float>(alpha));
}

QColor whiteColorWithAlpha(double alpha) { return colorWithHex(0xFFFFFF, alpha); }
QColor blackColorWithAlpha(double alpha) { return colorWithHex(0x000000, alpha); }

}  // namespace vx
