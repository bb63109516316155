// Image utilities used by the windows: scaling, building a wide image from
// left cap / stretchable middle / right cap, and loading an icon file
// without the theme cache.
//
// They work on QImage (no display needed) except IconRefFromIconFileNoCache,
// which builds a QIcon and so needs a QGuiApplication. Call them on the GUI
// thread; they keep no state.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace vx {

// A new image of width x height (points, rounded to pixels) into which the
// source is drawn whole with smooth interpolation, replacing the target's
// pixels. The caller's image is itself resized to that size first (callers
// rely on it). A null source, or a size that rounds to nothing, logs
// "Invalid Image" and gives a null image.
QImage imageResize(QImage& image, double width, double height);

// A (left + middle + right) x source-height image: the source's left `left`
// pixels at the left edge, its right `right` pixels at the right edge, and
// the part between them (source width - left - right) tiled across the
// `middle` pixels in between. A piece whose width is not above 0 stays empty
// (transparent): end pieces wider than the source leave the middle empty. A
// null source or an empty result gives a null image.
QImage image(const QImage& source, float left, float middle, float right);

// An icon with every image stored in the icon file (all sizes of an .ico,
// or the one image of a .png and the like), read directly from the file so
// no icon theme or pixmap cache is involved. Null when the file cannot be
// read as an image.
QIcon IconRefFromIconFileNoCache(const QString& path);

}  // namespace vx
