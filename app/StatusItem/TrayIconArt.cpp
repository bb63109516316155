/*
 * Paints the tray, folder and application images with QPainter, from coordinates given as
 * fractions of the requested size, so the same shapes serve large and small icons. drawIconArt()
 * chooses the painter by name: drawTray() for the names of trayIconNames(), drawFolder() for those
 * of folderIconNames(), drawApp() for kAppIconName. Each of the three paints on a Canvas of its
 * own and returns the image from take(). writeIconArt() sends the tray and folder names through
 * drawIconArt() and saves the results as PNG files; the application icon is not among them.
 */
#include "app/StatusItem/TrayIconArt.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vx {

namespace {

// trayIconNames() derives two names from each entry. A state added here also needs a branch in
// drawMark(), or its cloud carries no mark, and one in stateColor() unless grey suits it.
constexpr const char* kStates[] = {"tray_connecting", "tray_syncing0", "tray_syncing1",
                                   "tray_syncdone",   "tray_warning",  "tray_pause",
                                   "tray_error"};

// A cloud filling most of a size x size square.
QPainterPath cloud(double s) {
  QPainterPath p;
  p.setFillRule(Qt::WindingFill);  // the overlapping parts are one shape
  p.addEllipse(QRectF(0.08 * s, 0.42 * s, 0.36 * s, 0.36 * s));
  p.addEllipse(QRectF(0.26 * s, 0.22 * s, 0.46 * s, 0.46 * s));
  p.addEllipse(QRectF(0.56 * s, 0.40 * s, 0.36 * s, 0.36 * s));
  p.addRoundedRect(QRectF(0.20 * s, 0.52 * s, 0.60 * s, 0.26 * s), 0.08 * s, 0.08 * s);
  // Merges the four overlapping parts into a single outline without inner edges.
  return p.simplified();
}

// Draws the sign of one state in `ink` over the cloud, and nothing for a state it does not know.
// The centre lies at 0.56 of the height because the cloud is widest below its middle; at size 64
// that is (32, 35.84), with a pen 4.48 pixels wide. The painter's pen and brush stay changed
// afterwards.
void drawMark(QPainter& g, const std::string& state, double s, const QColor& ink) {
  QPen pen(ink, 0.07 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  g.setPen(pen);
  g.setBrush(Qt::NoBrush);
  const QPointF c(0.5 * s, 0.56 * s);
  if (state == "tray_connecting") {
    // The dots are filled without an outline: the thick pen would nearly double their 0.04 radius.
    g.setPen(Qt::NoPen);
    g.setBrush(ink);
    for (int i = -1; i <= 1; ++i)
      g.drawEllipse(QPointF(c.x() + i * 0.14 * s, c.y()), 0.04 * s, 0.04 * s);
  } else if (state == "tray_syncing0" || state == "tray_syncing1") {
    // Two arrows chasing each other, a quarter turn apart between frames.
    const double turn = state == "tray_syncing1" ? 90.0 : 0.0;
    const QRectF arc(c.x() - 0.14 * s, c.y() - 0.14 * s, 0.28 * s, 0.28 * s);
    for (int half = 0; half < 2; ++half) {
      const double start = turn + half * 180.0 + 20.0;
      // drawArc() counts in sixteenths of a degree, counter-clockwise from three o'clock. In frame
      // 0 the arcs run from 20 to 150 and from 200 to 330 degrees, which leaves two gaps of 50;
      // frame 1 starts them at 110 and 290.
      g.drawArc(arc, static_cast<int>(start * 16), static_cast<int>(130 * 16));
      const double end = (start + 130.0) * M_PI / 180.0;
      // The sine is subtracted because the angles run counter-clockwise while y grows downwards.
      const QPointF tip(c.x() + 0.14 * s * std::cos(end), c.y() - 0.14 * s * std::sin(end));
      g.drawPoint(tip);
      g.drawLine(tip, QPointF(tip.x() + 0.06 * s * std::cos(end - 2.2),
                              tip.y() - 0.06 * s * std::sin(end - 2.2)));
    }
  } else if (state == "tray_syncdone") {
    QPainterPath tick;
    tick.moveTo(c.x() - 0.13 * s, c.y());
    tick.lineTo(c.x() - 0.03 * s, c.y() + 0.09 * s);
    tick.lineTo(c.x() + 0.14 * s, c.y() - 0.10 * s);
    g.drawPath(tick);
  } else if (state == "tray_warning") {
    g.drawLine(QPointF(c.x(), c.y() - 0.13 * s), QPointF(c.x(), c.y() + 0.03 * s));
    // A point drawn with the round-capped pen comes out as a dot as wide as the stroke.
    g.drawPoint(QPointF(c.x(), c.y() + 0.12 * s));
  } else if (state == "tray_pause") {
    g.drawLine(QPointF(c.x() - 0.06 * s, c.y() - 0.10 * s),
               QPointF(c.x() - 0.06 * s, c.y() + 0.10 * s));
    g.drawLine(QPointF(c.x() + 0.06 * s, c.y() - 0.10 * s),
               QPointF(c.x() + 0.06 * s, c.y() + 0.10 * s));
  } else if (state == "tray_error") {
    g.drawLine(QPointF(c.x() - 0.09 * s, c.y() - 0.09 * s),
               QPointF(c.x() + 0.09 * s, c.y() + 0.09 * s));
    g.drawLine(QPointF(c.x() + 0.09 * s, c.y() - 0.09 * s),
               QPointF(c.x() - 0.09 * s, c.y() + 0.09 * s));
  }
}

// The rfind() at position 0 is a prefix test that catches both syncing frames. Connecting, pause
// and unknown states end up grey.
QColor stateColor(const std::string& state) {
  if (state == "tray_syncdone" || state.rfind("tray_syncing", 0) == 0)
    return QColor(0x1e, 0x88, 0xe5);
  if (state == "tray_warning") return QColor(0xf5, 0x9e, 0x0b);
  if (state == "tray_error") return QColor(0xd3, 0x2f, 0x2f);
  return QColor(0x78, 0x7c, 0x82);
}

// A transparent square image with an antialiased painter on it.
class Canvas {
 public:
  explicit Canvas(int size) : image_(size, size, QImage::Format_ARGB32_Premultiplied) {
    // A new QImage holds uninitialised pixels, so it must be cleared before painting.
    image_.fill(Qt::transparent);
    painter_.begin(&image_);
    painter_.setRenderHint(QPainter::Antialiasing);
  }
  QPainter& painter() { return painter_; }
  // Ends the painting; the finished image.
  QImage take() {
    painter_.end();
    return image_;
  }

 private:
  // Declared before painter_ so that it is destroyed after it: a painter must not outlive the
  // image it is active on.
  QImage image_;
  QPainter painter_;
};

QImage drawTray(const std::string& name, int size) {
  const std::string suffix = "_clicked";
  // The size must be strictly greater, so a bare "_clicked" is not taken for a twin.
  // "tray_pause_clicked" has 18 characters; dropping the suffix's 8 leaves "tray_pause".
  const bool clicked = name.size() > suffix.size() &&
                       name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  const std::string state = clicked ? name.substr(0, name.size() - suffix.size()) : name;
  Canvas canvas(size);
  QPainter& g = canvas.painter();
  const double s = size;
  const QColor body = stateColor(state);
  if (clicked) {
    // The highlighted twin: a dark plate with the cloud in white.
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0x2b, 0x57, 0x9a));
    g.drawRoundedRect(QRectF(0, 0, s, s), 0.18 * s, 0.18 * s);
    g.setBrush(Qt::white);
    g.drawPath(cloud(s));
    // The mark takes the plate's colour and looks cut out of the white cloud. The state's own
    // colour is not used here, so only the mark tells the clicked twins apart.
    drawMark(g, state, s, QColor(0x2b, 0x57, 0x9a));
  } else {
    g.setPen(Qt::NoPen);
    g.setBrush(body);
    g.drawPath(cloud(s));
    drawMark(g, state, s, Qt::white);
  }
  return canvas.take();
}

// The application: the white cloud on the blue plate of the synced state.
QImage drawApp(int size) {
  Canvas canvas(size);
  QPainter& g = canvas.painter();
  const double s = size;
  g.setPen(Qt::NoPen);
  g.setBrush(stateColor("tray_syncdone"));
  g.drawRoundedRect(QRectF(0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s), 0.2 * s, 0.2 * s);
  g.setBrush(Qt::white);
  g.drawPath(cloud(s));
  return canvas.take();
}

QImage drawFolder(const std::string& name, int size) {
  Canvas canvas(size);
  QPainter& g = canvas.painter();
  const double s = size;
  g.setPen(Qt::NoPen);
  g.setBrush(QColor(0x5a, 0x9b, 0xe6));
  QPainterPath tab;
  tab.addRoundedRect(QRectF(0.06 * s, 0.16 * s, 0.38 * s, 0.2 * s), 0.05 * s, 0.05 * s);
  g.drawPath(tab);
  g.setBrush(QColor(0x7d, 0xb5, 0xf2));
  g.drawRoundedRect(QRectF(0.06 * s, 0.26 * s, 0.88 * s, 0.6 * s), 0.07 * s, 0.07 * s);
  g.setBrush(Qt::white);
  const QPointF c(0.5 * s, 0.58 * s);
  if (name == "folderIcon") {
    g.save();
    // cloud() draws from the origin, so the painter is moved to place its 0.4-wide square at (0.3,
    // 0.34) of the image; save() and restore() keep the shift from later drawing.
    g.translate(c.x() - 0.2 * s, c.y() - 0.24 * s);
    g.drawPath(cloud(0.4 * s));
    g.restore();
  } else if (name == "groupIcon") {
    for (double dx : {-0.1, 0.1}) {
      g.drawEllipse(QPointF(c.x() + dx * s, c.y() - 0.07 * s), 0.06 * s, 0.06 * s);
      // Half a turn from angle 0 fills the upper half of the circle: shoulders that start 0.01
      // below the head.
      g.drawChord(QRectF(c.x() + dx * s - 0.1 * s, c.y() + 0.0 * s, 0.2 * s, 0.2 * s), 0, 180 * 16);
    }
  } else {
    QPainterPath hill;
    hill.moveTo(c.x() - 0.2 * s, c.y() + 0.14 * s);
    hill.lineTo(c.x() - 0.06 * s, c.y() - 0.06 * s);
    hill.lineTo(c.x() + 0.04 * s, c.y() + 0.06 * s);
    hill.lineTo(c.x() + 0.1 * s, c.y() - 0.01 * s);
    hill.lineTo(c.x() + 0.2 * s, c.y() + 0.14 * s);
    hill.closeSubpath();
    g.drawPath(hill);
    g.drawEllipse(QPointF(c.x() + 0.12 * s, c.y() - 0.12 * s), 0.04 * s, 0.04 * s);
  }
  return canvas.take();
}

}  // namespace

std::vector<std::string> trayIconNames() {
  std::vector<std::string> names;
  for (const char* state : kStates) {
    names.emplace_back(state);
    names.emplace_back(std::string(state) + "_clicked");
  }
  return names;
}

std::vector<std::string> folderIconNames() { return {"folderIcon", "groupIcon", "photoIcon"}; }

QImage drawIconArt(const std::string& name, int size) {
  for (const auto& n : trayIconNames()) {
    if (n == name) return drawTray(name, size);
  }
  for (const auto& n : folderIconNames()) {
    if (n == name) return drawFolder(name, size);
  }
  if (name == kAppIconName) return drawApp(size);
  return {};
}

bool writeIconArt(const QString& folder, int size) {
  QDir dir(folder);
  if (!dir.exists() && !QDir().mkpath(folder)) return false;
  // Applies to a folder that already existed as well, on each call; the result is not checked.
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  std::vector<std::string> names = trayIconNames();
  for (const auto& n : folderIconNames()) names.push_back(n);
  for (const auto& name : names) {
    const QString path = dir.filePath(QString::fromStdString(name) + ".png");
    // Only the name is compared, so a file written earlier at another size or with older artwork
    // stays until it is removed.
    if (QFile::exists(path)) continue;
    // The first failure ends the run; images saved before it stay in the folder.
    if (!drawIconArt(name, size).save(path, "PNG")) return false;
  }
  return true;
}

}  // namespace vx
