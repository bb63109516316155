// The pointer drawn into a captured frame.
//
// The cursor picture comes from the X server (XFixes) when it offers one,
// else from a built-in arrow. Where it lands follows the cast's fixed rule,
// stated in a bottom-left coordinate system in points: for the pointer at
// (px, py), a cursor picture of cw x ch pixels and s pixels per point, the
// picture covers x = px*s - cw + 4*s, y = py*s - ch - 5*s, width cw*s,
// height ch*s (pixels, bottom-left origin). Viewers have always seen the
// pointer there, so the rule is kept as it is.
//
// Pure functions; no state, callable from any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace vx {

// A cursor picture: premultiplied ARGB, one 32-bit value per pixel, rows top
// to bottom.
struct CursorImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};

// A rectangle in pixels.
struct PixelRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The built-in arrow (black outline, white fill), for servers without
// XFixes.
const CursorImage& builtInArrowCursor();

// The drawing rectangle of the rule above, bottom-left origin.
PixelRect cursorRectBottomLeft(double pointerX, double pointerY, int cursorWidth, int cursorHeight,
                               double scale);

// The same rectangle in a frame of frameHeight pixels with a top-left origin
// (X11), for a pointer given in top-left pixels.
PixelRect cursorRectInFrame(int pointerXPixels, int pointerYPixels, int cursorWidth,
                            int cursorHeight, double scale, int frameHeight);

// Draws `cursor` over a 32-bit BGRX frame (B, G, R, unused in memory order),
// stretched to `rect` (nearest pixel) and clipped to the frame.
void blendCursor(uint8_t* bgrx, int strideBytes, int frameWidth, int frameHeight,
                 const CursorImage& cursor, const PixelRect& rect);

}  // namespace vx
