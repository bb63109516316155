// A full-screen test-pattern window on the X display, drawn with plain
// Xlib: eight colour bars over the upper part and a grey field below (where
// the pointer is placed, so both the black and the white pixels of a cursor
// show). Also reads the screen back and moves the pointer (XTest).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vx::test {

// Waits (up to 10 s) until a window manager manages the screen of
// `displayName`; false when none did.
inline bool windowManagerRuns(const char* displayName) {
  Display* d = XOpenDisplay(displayName);
  if (!d) return false;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  bool managed = false;
  for (int i = 0; i < 400 && !managed; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) == Success) {
      managed = items > 0;
    }
    if (data) XFree(data);
    if (!managed) usleep(25000);
  }
  XCloseDisplay(d);
  return managed;
}

class TestPattern {
 public:
  // On `displayName` (null: $DISPLAY).
  bool show(const char* displayName = nullptr) {
    d_ = XOpenDisplay(displayName);
    if (!d_) return false;
    const int s = DefaultScreen(d_);
    w_ = DisplayWidth(d_, s);
    h_ = DisplayHeight(d_, s);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x808080;
    win_ = XCreateWindow(d_, RootWindow(d_, s), 0, 0, static_cast<unsigned>(w_),
                         static_cast<unsigned>(h_), 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d_, win_);
    XSync(d_, False);
    draw();
    return true;
  }

  void draw() {
    GC gc = XCreateGC(d_, win_, 0, nullptr);
    const unsigned long colours[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                     0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
    const int bar = w_ / 8;
    for (int i = 0; i < 8; ++i) {
      XSetForeground(d_, gc, colours[i]);
      XFillRectangle(d_, win_, gc, i * bar, 0, static_cast<unsigned>(bar),
                     static_cast<unsigned>(h_ / 3));
    }
    XSetForeground(d_, gc, 0x808080);
    XFillRectangle(d_, win_, gc, 0, h_ / 3, static_cast<unsigned>(w_),
                   static_cast<unsigned>(h_ - h_ / 3));
    XFreeGC(d_, gc);
    XSync(d_, False);
  }

  void movePointer(int x, int y) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), x, y, CurrentTime);
    XSync(d_, False);
  }

  // The whole screen as packed RGB rows.
  std::string screenshotRGB() {
    XImage* img = XGetImage(d_, RootWindow(d_, DefaultScreen(d_)), 0, 0, static_cast<unsigned>(w_),
                            static_cast<unsigned>(h_), AllPlanes, ZPixmap);
    std::string rgb;
    if (!img) return rgb;
    rgb.resize(static_cast<size_t>(w_) * h_ * 3);
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        char* o = &rgb[(static_cast<size_t>(y) * w_ + x) * 3];
        o[0] = static_cast<char>((p >> 16) & 0xFF);
        o[1] = static_cast<char>((p >> 8) & 0xFF);
        o[2] = static_cast<char>(p & 0xFF);
      }
    }
    XDestroyImage(img);
    return rgb;
  }

  // The server's current cursor picture size (0 x 0 without XFixes).
  void cursorSize(int& w, int& h) {
    w = h = 0;
    if (XFixesCursorImage* c = XFixesGetCursorImage(d_)) {
      w = c->width;
      h = c->height;
      XFree(c);
    }
  }

  int width() const { return w_; }
  int height() const { return h_; }

  ~TestPattern() {
    if (d_) {
      if (win_) XDestroyWindow(d_, win_);
      XCloseDisplay(d_);
    }
  }

 private:
  Display* d_ = nullptr;
  Window win_ = 0;
  int w_ = 0;
  int h_ = 0;
};

}  // namespace vx::test
