/*
 * Captures an area of an X11 root window through a shared memory segment, and reads the pointer
 * position and cursor picture. open() does all the setup: it connects, fits the area to the
 * screen, creates the image and attaches the segment to the server. Each grab() then has the
 * server refill that same segment and hands out a pointer into it, so no pixels are copied on the
 * client side.
 */
#include "casting/X11ScreenGrabber.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
// clang-format on
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vx {

namespace {

// Xlib reports request errors through one process-wide handler. While the
// segment is attached we catch them ourselves (a remote server cannot
// attach our memory and answers BadAccess).
std::mutex gErrorMutex;
std::atomic<bool> gXError{false};
// Only notes that an error came; returning lets the program go on, where Xlib's default handler
// would end it.
int recordError(Display*, XErrorEvent*) {
  gXError = true;
  return 0;
}

}  // namespace

struct X11ScreenGrabber::Impl {
  Display* display = nullptr;
  Window root = 0;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool attached = false;
  bool hasXFixes = false;
  GrabArea area;
  GrabbedPixelFormat format = GrabbedPixelFormat::BGRX;

  // Also cleans up after a failed open(), so each resource is tested first. The server detaches
  // before the memory is unmapped, and the display closes last because the detach needs it.
  ~Impl() {
    if (attached) {
      XShmDetach(display, &shm);
      XSync(display, False);
    }
    if (image) XDestroyImage(image);  // frees the XImage, not the segment
    if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
    if (display) XCloseDisplay(display);
  }
};

std::unique_ptr<X11ScreenGrabber> X11ScreenGrabber::open(const char* displayName, GrabArea area,
                                                         std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(displayName);
  if (!impl->display) {
    error = "no X display";
    return nullptr;
  }
  Display* d = impl->display;
  if (!XShmQueryExtension(d)) {
    error = "the X server has no MIT-SHM";
    return nullptr;
  }
  const int screen = DefaultScreen(d);
  impl->root = RootWindow(d, screen);
  const int rootW = DisplayWidth(d, screen);
  const int rootH = DisplayHeight(d, screen);
  // An empty or negative size means the whole screen. Otherwise the origin is moved onto the
  // screen and the size cut to what remains: x 1900 and width 100 on a 1920-pixel screen leave a
  // width of 20.
  if (area.width <= 0 || area.height <= 0) area = GrabArea{0, 0, rootW, rootH};
  area.x = std::clamp(area.x, 0, rootW - 1);
  area.y = std::clamp(area.y, 0, rootH - 1);
  area.width = std::min(area.width, rootW - area.x);
  area.height = std::min(area.height, rootH - area.y);
  impl->area = area;

  Visual* visual = DefaultVisual(d, screen);
  const int depth = DefaultDepth(d, screen);
  impl->image =
      XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &impl->shm,
                      static_cast<unsigned>(area.width), static_cast<unsigned>(area.height));
  if (!impl->image) {
    error = "XShmCreateImage failed";
    return nullptr;
  }
  XImage* img = impl->image;
  const bool rgbMasks =
      img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
  if (img->bits_per_pixel != 32 || !rgbMasks) {
    error = "unsupported pixel format";
    return nullptr;
  }
  // With these masks a pixel is 0xRRGGBB in 32 bits, so a little-endian image has blue in its
  // first byte and a big-endian one has the unused byte there.
  impl->format = img->byte_order == LSBFirst ? GrabbedPixelFormat::BGRX : GrabbedPixelFormat::XRGB;

  // Uses the image's own line length, which may include padding.
  const size_t bytes = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(img->height);
  impl->shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (impl->shm.shmid < 0) {
    error = "shmget failed";
    return nullptr;
  }
  impl->shm.shmaddr = static_cast<char*>(shmat(impl->shm.shmid, nullptr, 0));
  if (impl->shm.shmaddr == reinterpret_cast<char*>(-1)) {
    // This path returns before the removal below, so the segment must be removed here or it would
    // outlast the process.
    shmctl(impl->shm.shmid, IPC_RMID, nullptr);
    error = "shmat failed";
    return nullptr;
  }
  img->data = impl->shm.shmaddr;
  impl->shm.readOnly = False;
  {
    // The lock keeps two open() calls from mixing up the shared flag and the handler each must
    // restore.
    std::lock_guard lock(gErrorMutex);
    gXError = false;
    auto previous = XSetErrorHandler(recordError);
    const Bool ok = XShmAttach(d, &impl->shm);
    // XShmAttach() only queues the request; the sync waits for the server's answer while
    // recordError is still installed.
    XSync(d, False);
    XSetErrorHandler(previous);
    impl->attached = ok && !gXError;
  }
  // Marked for removal now: the segment goes away with the last detach, also
  // when the process dies.
  shmctl(impl->shm.shmid, IPC_RMID, nullptr);
  if (!impl->attached) {
    error = "the X server cannot attach the shared segment";
    return nullptr;
  }
  int eventBase = 0, errorBase = 0;
  impl->hasXFixes = XFixesQueryExtension(d, &eventBase, &errorBase);

  std::unique_ptr<X11ScreenGrabber> grabber(new X11ScreenGrabber());
  grabber->width_ = area.width;
  grabber->height_ = area.height;
  grabber->impl_ = std::move(impl);
  return grabber;
}

X11ScreenGrabber::~X11ScreenGrabber() = default;

bool X11ScreenGrabber::grab(GrabbedFrame& frame) {
  Impl& i = *impl_;
  if (!XShmGetImage(i.display, i.root, i.image, i.area.x, i.area.y, AllPlanes)) return false;
  // The pixels stay owned by the grabber: the next grab() overwrites them, and they are gone once
  // it is destroyed.
  frame.pixels = reinterpret_cast<uint8_t*>(i.image->data);
  frame.strideBytes = i.image->bytes_per_line;
  frame.width = width_;
  frame.height = height_;
  frame.format = i.format;
  return true;
}

bool X11ScreenGrabber::pointer(int& x, int& y) {
  Impl& i = *impl_;
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(i.display, i.root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask)) {
    return false;
  }
  // Relative to the grabbed area, so a pointer outside it gives values below 0 or past the size:
  // root x 100 with area x 300 gives -200.
  x = rootX - i.area.x;
  y = rootY - i.area.y;
  return true;
}

// Falls back to the built-in arrow when XFixes is absent, returns no cursor, or returns an empty
// one.
CursorImage X11ScreenGrabber::cursorImage() {
  Impl& i = *impl_;
  if (i.hasXFixes) {
    if (XFixesCursorImage* c = XFixesGetCursorImage(i.display)) {
      CursorImage img;
      img.width = c->width;
      img.height = c->height;
      img.argb.resize(static_cast<size_t>(c->width) * c->height);
      // XFixes hands each pixel in an unsigned long; the low 32 bits hold
      // premultiplied ARGB.
      for (size_t k = 0; k < img.argb.size(); ++k)
        img.argb[k] = static_cast<uint32_t>(c->pixels[k]);
      XFree(c);
      if (img.width > 0 && img.height > 0) return img;
    }
  }
  return builtInArrowCursor();
}

}  // namespace vx
