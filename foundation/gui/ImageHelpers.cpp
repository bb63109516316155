/*
 * Scales images, assembles a wide image from two caps and a tiled middle, and loads every image of
 * an icon file. The two drawing functions round their sizes to whole pixels, paint onto a
 * transparent premultiplied target and return it. Input they cannot use gives a null result rather
 * than an error code.
 */
#include "foundation/gui/ImageHelpers.h"

#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <cmath>

#include "foundation/base/Log.h"

namespace vx {

namespace {

int toPixels(double points) {
  // Zero stands for an unusable size: NaN, infinities, values not above 0 and values above 1048576
  // (1 << 20). A size such as 0.4 also ends as 0 through rounding, while 2.4 becomes 2.
  if (!std::isfinite(points) || points <= 0 || points > 1 << 20) return 0;
  return static_cast<int>(std::lround(points));
}

// The `width` pixels of `source` from column `x` (all rows); null when the
// piece has no width.
QImage piece(const QImage& source, int x, int width) {
  if (width <= 0) return {};
  return source.copy(x, 0, width, source.height());
}

}  // namespace

QImage imageResize(QImage& image, double width, double height) {
  const int w = toPixels(width);
  const int h = toPixels(height);
  if (image.isNull() || w == 0 || h == 0) {
    VXLogError("Invalid Image");
    return {};
  }
  // Runs after the checks, so a refused call leaves the caller's image as it was.
  image = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

  QImage target(w, h, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::transparent);
  QPainter painter(&target);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Source mode copies alpha as well, instead of blending with the transparent fill.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(QRect(0, 0, w, h), image, QRect(0, 0, w, h));
  painter.end();
  return target;
}

QImage image(const QImage& source, float left, float middle, float right) {
  if (source.isNull()) return {};
  const int l = std::max(0, static_cast<int>(std::lround(left)));
  const int m = std::max(0, static_cast<int>(std::lround(middle)));
  const int r = std::max(0, static_cast<int>(std::lround(right)));
  const int total = l + m + r;
  const int h = source.height();
  if (total <= 0 || h <= 0) return {};

  const QImage leftPiece = piece(source, 0, std::min(l, source.width()));
  // For a source 8 wide with caps of 3 and 3, this takes 2 columns from column 3; overlapping caps
  // give a width of 0 or less and so a null piece.
  const QImage middlePiece = piece(source, l, source.width() - l - r);
  const QImage rightPiece =
      piece(source, std::max(0, source.width() - r), std::min(r, source.width()));

  QImage result(total, h, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (!leftPiece.isNull()) painter.drawImage(QPoint(0, 0), leftPiece);
  if (!middlePiece.isNull() && m > 0) {
    painter.save();
    // Cuts off the last tile: a 2-wide piece over 7 pixels from column 3 is drawn at 3, 5, 7 and
    // 9, and its overhang at column 10 is clipped.
    painter.setClipRect(QRect(l, 0, m, h));
    for (int x = l; x < l + m; x += middlePiece.width())
      painter.drawImage(QPoint(x, 0), middlePiece);
    painter.restore();
  }
  // Placed from the right edge, so a cap cut down to the source's width still ends at the last
  // column.
  if (!rightPiece.isNull()) painter.drawImage(QPoint(total - rightPiece.width(), 0), rightPiece);
  painter.end();
  return result;
}

QIcon IconRefFromIconFileNoCache(const QString& path) {
  QImageReader reader(path);
  if (!reader.canRead()) return {};
  QIcon icon;
  do {
    QImage img = reader.read();
    // A frame that fails to decode ends the loop but keeps the ones already added.
    if (img.isNull()) break;
    icon.addPixmap(QPixmap::fromImage(img));
  } while (reader.jumpToNextImage());
  return icon;
}

}  // namespace vx
