/*
 * Blurs in two one-dimensional passes, rows and then columns, which together make a
 * two-dimensional Gaussian at far less cost than a square kernel. kernelFor() builds the
 * fixed-point weights once for both. The passes work on premultiplied colour, so fully transparent
 * pixels add no colour to their neighbours.
 */
#include "casting/ImageBlur.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace vx {

namespace {

// Integer weights summing to 1 << 16.
std::vector<int32_t> kernelFor(double sigma) {
  // Three standard deviations each way: sigma 2 gives a reach of 6 and 13 weights. Sigma must be
  // above 0, as it divides below.
  const int reach = std::max(1, static_cast<int>(std::ceil(sigma * 3)));
  std::vector<double> w(static_cast<size_t>(2 * reach + 1));
  double sum = 0;
  for (int i = -reach; i <= reach; ++i) {
    w[static_cast<size_t>(i + reach)] = std::exp(-(i * i) / (2 * sigma * sigma));
    sum += w[static_cast<size_t>(i + reach)];
  }
  std::vector<int32_t> k(w.size());
  int32_t total = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    k[i] = static_cast<int32_t>(std::lround(w[i] / sum * 65536));
    total += k[i];
  }
  // Rounding can leave the total slightly off; the centre weight takes the difference, so an
  // evenly coloured area keeps its colour.
  k[static_cast<size_t>(reach)] += 65536 - total;  // exact unit sum
  return k;
}

// One pass along rows (horizontal) of 32-bit pixels, from `src` into `dst`.
void blurPass(const QImage& src, QImage& dst, const std::vector<int32_t>& k, bool horizontal) {
  const int reach = static_cast<int>(k.size() / 2);
  const int w = src.width(), h = src.height();
  for (int y = 0; y < h; ++y) {
    auto* out = reinterpret_cast<QRgb*>(dst.scanLine(y));
    for (int x = 0; x < w; ++x) {
      int64_t acc[4] = {0, 0, 0, 0};
      for (int i = -reach; i <= reach; ++i) {
        const int sx = horizontal ? std::clamp(x + i, 0, w - 1) : x;
        const int sy = horizontal ? y : std::clamp(y + i, 0, h - 1);
        const QRgb p = reinterpret_cast<const QRgb*>(src.constScanLine(sy))[sx];
        const int32_t wt = k[static_cast<size_t>(i + reach)];
        acc[0] += static_cast<int64_t>(qRed(p)) * wt;
        acc[1] += static_cast<int64_t>(qGreen(p)) * wt;
        acc[2] += static_cast<int64_t>(qBlue(p)) * wt;
        acc[3] += static_cast<int64_t>(qAlpha(p)) * wt;
      }
      auto ch = [](int64_t v) {
        // 32768 is half of 65536, so the shift rounds to the nearest value: 100.5 x 65536 gives
        // 101.
        return static_cast<int>(std::clamp<int64_t>((v + 32768) >> 16, 0, 255));
      };
      out[x] = qRgba(ch(acc[0]), ch(acc[1]), ch(acc[2]), ch(acc[3]));
    }
  }
}

}  // namespace

QImage scaleToSize(const QImage& image, QSize size) {
  if (image.isNull() || size.isEmpty()) return {};
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRect(QPoint(0, 0), size), image);
  return out;
}

QImage gaussianBlurOfRadius(const QImage& image, double radius, QSize screenSize) {
  QImage stretched = scaleToSize(image, screenSize);
  if (stretched.isNull() || radius <= 0) return stretched;
  const auto k = kernelFor(radius);
  // A pass reads the neighbours of the pixel it writes, so source and target must be separate
  // images.
  QImage tmp(stretched.size(), QImage::Format_ARGB32_Premultiplied);
  blurPass(stretched, tmp, k, true);
  blurPass(tmp, stretched, k, false);
  return stretched;
}

}  // namespace vx
