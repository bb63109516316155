#include "casting/CursorOverlay.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vx {

namespace {

// 'X' outline, 'o' fill, '.' transparent.
constexpr std::string_view kArrow[] = {
    "X...........", "XX..........", "XoX.........", "XooX........", "XoooX.......",
    "XooooX......", "XoooooX.....", "XooooooX....", "XoooooooX...", "XooooooooX..",
    "XoooooooooX.", "XooooooXXXXX", "XoooXooX....", "XooXXooX....", "XoX..XooX...",
    "XX...XooX...", "X.....XooX..", "......XooX..", ".......XX...",
};

CursorImage makeArrow() {
  CursorImage img;
  img.height = static_cast<int>(std::size(kArrow));
  img.width = static_cast<int>(kArrow[0].size());
  img.argb.reserve(static_cast<size_t>(img.width * img.height));
  for (std::string_view row : kArrow) {
    for (char c : row) {
      img.argb.push_back(c == 'X' ? 0xFF000000u : c == 'o' ? 0xFFFFFFFFu : 0u);
    }
  }
  return img;
}

}  // namespace

const CursorImage& builtInArrowCursor() {
  static const CursorImage arrow = makeArrow();
  return arrow;
}

PixelRect cursorRectBottomLeft(double pointerX, double pointerY, int cursorWidth, int cursorHeight,
                               double scale) {
  PixelRect r;
  r.x = pointerX * scale - cursorWidth + 4 * scale;
  r.y = pointerY * scale - cursorHeight - 5 * scale;
  r.width = cursorWidth * scale;
  r.height = cursorHeight * scale;
  return r;
}

PixelRect cursorRectInFrame(int pointerXPixels, int pointerYPixels, int cursorWidth,
                            int cursorHeight, double scale, int frameHeight) {
  const double s = scale > 0 ? scale : 1.0;
  const double px = pointerXPixels / s;
  const double py = (frameHeight - pointerYPixels) / s;  // points, bottom-left
  PixelRect r = cursorRectBottomLeft(px, py, cursorWidth, cursorHeight, s);
  r.y = frameHeight - (r.y + r.height);
  return r;
}

void blendCursor(uint8_t* bgrx, int strideBytes, int frameWidth, int frameHeight,
                 const CursorImage& cursor, const PixelRect& rect) {
  if (!bgrx || cursor.width <= 0 || cursor.height <= 0 || rect.width <= 0 || rect.height <= 0) {
    return;
  }
  const int x0 = static_cast<int>(std::lround(rect.x));
  const int y0 = static_cast<int>(std::lround(rect.y));
  const int w = static_cast<int>(std::lround(rect.width));
  const int h = static_cast<int>(std::lround(rect.height));
  for (int dy = std::max(0, -y0); dy < h && y0 + dy < frameHeight; ++dy) {
    const int sy = std::min(cursor.height - 1, dy * cursor.height / h);
    uint8_t* row = bgrx + static_cast<ptrdiff_t>(y0 + dy) * strideBytes;
    for (int dx = std::max(0, -x0); dx < w && x0 + dx < frameWidth; ++dx) {
      const int sx = std::min(cursor.width - 1, dx * cursor.width / w);
      const uint32_t p = cursor.argb[static_cast<size_t>(sy * cursor.width + sx)];
      const uint32_t a = p >> 24;
      if (a == 0) continue;
      uint8_t* d = row + static_cast<ptrdiff_t>(x0 + dx) * 4;
      const uint32_t inv = 255 - a;
      // Premultiplied source over the frame.
      d[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (p & 0xFF) + (d[0] * inv + 127) / 255));
      d[1] = static_cast<uint8_t>(
          std::min<uint32_t>(255, ((p >> 8) & 0xFF) + (d[1] * inv + 127) / 255));
      d[2] = static_cast<uint8_t>(
          std::min<uint32_t>(255, ((p >> 16) & 0xFF) + (d[2] * inv + 127) / 255));
    }
  }
}

}  // namespace vx
