// The casting window helpers and decorative views under offscreen Qt.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "casting/ColorHex.h"
#include "casting/DecorativeViews.h"
#include "casting/HoverButton.h"
#include "casting/ImageBlur.h"
#include "casting/MouseTrackingView.h"
#include "casting/RoundCornerWindow.h"
#include "casting/tests/CastrelFixture.h"

namespace vx::test {
namespace {

// Checks small widgets and drawing helpers by sending them made-up Qt events and then reading back
// pixels, positions or callback counts. Events go through sendEvent, which delivers them before it
// returns, so results can be checked at once without running an event loop. Colours are sampled
// from images that the widgets render or the helpers return. The tests share no state beyond the
// application object that SetUp asks for.
class WindowHelpersTest : public ::testing::Test {
 protected:
  // Widgets can't be constructed without an application object, so this has to come before the
  // test bodies.
  void SetUp() override { castingApp(); }
};

QImage solid(QColor c, int w = 10, int h = 10) {
  QImage i(w, h, QImage::Format_ARGB32_Premultiplied);
  i.fill(c);
  return i;
}

void enter(QWidget* w) {
  QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QCoreApplication::sendEvent(w, &e);
}

TEST_F(WindowHelpersTest, ColoursFromHexNumbers) {
  const QColor c = colorWithHex(0x333333);
  // 0x33 is 51, and 51 / 255 = 0.2.
  EXPECT_NEAR(c.redF(), 0.2, 1e-6);
  EXPECT_NEAR(c.greenF(), 0.2, 1e-6);
  EXPECT_NEAR(c.blueF(), 0.2, 1e-6);
  EXPECT_DOUBLE_EQ(c.alphaF(), 1.0);
  // The tolerance is wider here because QColor keeps alpha as a 16-bit integer, which can't hold
  // 0.5 exactly.
  EXPECT_NEAR(colorWithHex(0x0061B7, 0.5).alphaF(), 0.5, 1e-3);
  EXPECT_EQ(whiteColorWithAlpha(1).rgb(), qRgb(255, 255, 255));
}

TEST_F(WindowHelpersTest, RoundWindowRadiusAndEscape) {
  RoundCornerWindow w;
  w.setBgColor(Qt::red);
  EXPECT_DOUBLE_EQ(w.radius(), 15.0);
  w.setRadius(6);
  // Setting the colour again must leave the radius at 6 and not bring back the default 15.
  w.setBgColor(Qt::blue);
  EXPECT_DOUBLE_EQ(w.radius(), 6.0);
  w.resize(60, 40);
  w.show();
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(&w, &a);
  EXPECT_TRUE(w.isVisible());
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Escape hides the window but leaves the object alive; grab() below can still render it while
  // hidden.
  QCoreApplication::sendEvent(&w, &esc);
  EXPECT_FALSE(w.isVisible());
  // The corners stay clear, the middle is filled.
  const QImage img = w.grab().toImage();
  EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
  EXPECT_EQ(img.pixelColor(30, 20).rgb(), QColor(Qt::blue).rgb());
}

// Overrides the release handler alone, so presses and moves fall to whatever the base delegate
// does.
struct UpOnly : MouseTrackingViewDelegate {
  int ups = 0;
  void trackingViewMouseUp(MouseTrackingView*, QMouseEvent*) override { ++ups; }
};

TEST_F(WindowHelpersTest, TrackingViewReportsWhatTheDelegateTakes) {
  MouseTrackingView v;
  v.resize(20, 20);
  UpOnly d;
  v.setDelegate(&d);
  for (auto t : {QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease}) {
    QMouseEvent e(t, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&v, &e);
  }
  // Three events were sent, but only the release reaches the counter.
  EXPECT_EQ(d.ups, 1);
  v.setDelegate(nullptr);
  QMouseEvent e(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&v, &e);  // a plain view now
  EXPECT_EQ(d.ups, 1);
}

TEST_F(WindowHelpersTest, HoverButtonRestoresTheLatestImage) {
  HoverButton plain;
  plain.setImage(solid(Qt::red));
  enter(&plain);
  EXPECT_EQ(plain.image().pixelColor(0, 0), QColor(Qt::red)) << "no hover image: no change";

  HoverButton b;
  b.setImage(solid(Qt::red));
  b.setHoverImage(solid(Qt::green));
  enter(&b);
  EXPECT_EQ(b.image().pixelColor(0, 0), QColor(Qt::green));
  // Leaving must bring back this blue image, not the red one that was showing when the pointer
  // entered.
  b.setImage(solid(Qt::blue));  // set while the pointer is inside
  leave(&b);
  EXPECT_EQ(b.image().pixelColor(0, 0), QColor(Qt::blue));
}

TEST_F(WindowHelpersTest, BlurGivesTheScreenSizeAndTheSamePixelsEveryTime) {
  QImage src = solid(Qt::white, 64, 48);
  // White left half, black right half: the edge at column 32 of 64 lands on column 160 of the
  // 320-wide result.
  for (int y = 0; y < 48; ++y) {
    for (int x = 32; x < 64; ++x) src.setPixelColor(x, y, Qt::black);
  }
  const QImage a = gaussianBlurOfRadius(src, 6, QSize(320, 200));
  const QImage b = gaussianBlurOfRadius(src, 6, QSize(320, 200));
  EXPECT_EQ(a.size(), QSize(320, 200));
  EXPECT_EQ(a, b);
  const int mid = qRed(a.pixel(160, 100));
  EXPECT_GT(mid, 60);
  EXPECT_LT(mid, 200) << "the edge is soft";
  // Column 5 maps back to about source column 1, far from the edge, so it must stay pure white;
  // darkening at the image border would fail here.
  EXPECT_EQ(qRed(a.pixel(5, 100)), 255);
  EXPECT_TRUE(gaussianBlurOfRadius(QImage(), 6, QSize(10, 10)).isNull());
}

TEST_F(WindowHelpersTest, RoundLabelIsAtMostTwoHundredWide) {
  QVRoundLabel label;
  label.setBackgroundColor(Qt::red);
  label.setText("abc");
  label.resize(300, 30);
  const QImage img = label.grab().toImage();
  EXPECT_EQ(img.pixelColor(30, 15).red(), 255);
  // The widget is 300 wide, but x = 250 lies beyond the 200 limit and must not be painted.
  EXPECT_NE(img.pixelColor(250, 15), QColor(Qt::red));
}

TEST_F(WindowHelpersTest, TextFieldWithAClickCallbackDoesNotStartEditing) {
  QWidget top;
  // Owned by its parent, which deletes it when top goes out of scope.
  auto* field = new QVTextField(&top);
  int clicks = 0;
  field->textFieldMouseDownCallBack = [&] { ++clicks; };
  top.show();
  QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(field, &e);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(field->hasFocus());
}

TEST_F(WindowHelpersTest, DragViewLimitsAndReportsThousandths) {
  QWidget parent;
  DragableImageView v(QRect(100, 100, 40, 40), &parent);
  // The limits apply to the top-left corner, so the 40 x 40 view's own size is added: 1960 + 40 =
  // 2000 and 960 + 40 = 1000.
  v.setMinX(0, 0, 1960, 960);  // a range of 2000 x 1000
  std::vector<std::pair<int64_t, int64_t>> calls;
  v.changePositionCallback = [&](int64_t x, int64_t y) { calls.emplace_back(x, y); };
  v.dragEnded();
  EXPECT_TRUE(calls.empty()) << "a drag that ends where it started reports nothing";

  v.dragBy(500, -100);  // right and up
  v.dragEnded();
  ASSERT_EQ(calls.size(), 1u);
  // 500 of 2000 is 250 thousandths, and -100 of 1000 is -100; upward moves are negative.
  EXPECT_EQ(calls[0], (std::pair<int64_t, int64_t>(250, -100)));

  v.limited = true;
  // Repeated steps overshoot the range, so ending exactly on the maximum shows that the position
  // is clamped and an oversized step isn't just refused.
  for (int i = 0; i < 20; ++i) v.dragBy(900, 900);
  EXPECT_EQ(v.pos(), QPoint(1960, 960));
  v.resetOrigin();
  EXPECT_EQ(v.pos(), QPoint(100, 100));
  v.limited = false;
  v.dragBy(-500, 0);
  // 100 - 500 = -400, past the minimum of 0 that was set earlier but no longer applies.
  EXPECT_EQ(v.pos(), QPoint(-400, 100)) << "free without limits";
}

}  // namespace
}  // namespace vx::test
