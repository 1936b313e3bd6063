// Watches the X screen for the first painted frame of a window at the top
// left (no window manager under Xvfb) and prints "paint <ns>" on standard
// output, the CLOCK_MONOTONIC time it was seen, then exits. "Painted" means
// that most sampled pixels of the area show neither the bare root (black),
// nor an unpainted GTK window (its light grey ground), nor plain white: the
// page's own colours are up. Prints "ready" once it watches; exits 1 after
// the time-out. Usage: paint_watch [width height [timeout-ms]]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

static long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static bool near(unsigned long px, int r, int g, int b) {
  int pr = (px >> 16) & 255, pg = (px >> 8) & 255, pb = px & 255;
  return std::abs(pr - r) <= 3 && std::abs(pg - g) <= 3 && std::abs(pb - b) <= 3;
}

int main(int argc, char** argv) {
  int w = argc > 1 ? std::atoi(argv[1]) : 1440;
  int h = argc > 2 ? std::atoi(argv[2]) : 900;
  long long timeout = (argc > 3 ? std::atoll(argv[3]) : 60000) * 1000000LL;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "paint_watch: no display\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  const int rows = 12, step = 8;
  std::puts("ready");
  std::fflush(stdout);
  const long long end = now_ns() + timeout;
  while (now_ns() < end) {
    int seen = 0, painted = 0;
    for (int i = 0; i < rows; ++i) {
      int y = h * (2 * i + 1) / (2 * rows);
      XImage* img = XGetImage(dpy, root, 0, y, w, 1, AllPlanes, ZPixmap);
      if (!img) continue;
      for (int x = step / 2; x < w; x += step) {
        unsigned long px = XGetPixel(img, x, 0);
        ++seen;
        if (!near(px, 0, 0, 0) && !near(px, 246, 245, 244) && !near(px, 255, 255, 255)) ++painted;
      }
      XDestroyImage(img);
    }
    if (seen && painted * 10 >= seen * 6) {
      std::printf("paint %lld\n", now_ns());
      std::fflush(stdout);
      return 0;
    }
    timespec nap{0, 4 * 1000000};
    nanosleep(&nap, nullptr);
  }
  return 1;
}
