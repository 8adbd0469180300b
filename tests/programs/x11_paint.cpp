// Paints the root window of an X display and compares pictures with it, for the screen and
// video tests and the end-to-end benchmark.
//
// What it paints goes into the root window's background pixmap, so it stays on the screen (and
// in every capture) until the next command. Commands on standard input, one per line, each
// answered with one line once the X server has done it:
//   pattern [SEED]           the synthetic desktop over the whole screen   → "painted"
//   fill R G B X Y W H       a flat rectangle                              → "filled"
//   prepare N                the synthetic desktop with seeds 1..N, each into a pixmap of its
//                            own, for changes of the whole screen faster than "pattern" paints
//                                                                          → "prepared N"
//   flip K                   the whole screen becomes prepared desktop K   → "flipped"
//   psnr X Y W H FILE        PSNR of the JPEG FILE against that rectangle  → "psnr 41.27 1920x1080"
//                            (or "psnr inf …"; "psnr error <why>" when it cannot compare); a
//                            picture smaller by a whole factor is compared with the rectangle
//                            reduced by block means, as the host reduces wide captures
//   shot X Y W H FILE        the rectangle as it is on the screen, written to FILE: binary PPM
//                            when FILE ends in ".ppm", else PNG                → "shot WxH"
//   close WINDOW             asks the window (decimal id) to close, as a window manager's close
//                            button does (WM_DELETE_WINDOW)                    → "closing"
// It ends when standard input closes.

// Before Xlib, which #defines Status.
#include "remote/clipboard/png_codec.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../support/desktop_pattern.hpp"
#include "../support/image_compare.hpp"
#include "remote/video/jpeg_decoder.hpp"

namespace {

struct Painter {
  Display* display = nullptr;
  Window root = 0;
  int width = 0;
  int height = 0;
  Pixmap background = 0;
  GC gc = nullptr;

  bool open() {
    display = XOpenDisplay(nullptr);
    if (!display) return false;
    const int screen = DefaultScreen(display);
    root = RootWindow(display, screen);
    width = DisplayWidth(display, screen);
    height = DisplayHeight(display, screen);
    if (DefaultDepth(display, screen) != 24) return false;
    background = XCreatePixmap(display, root, width, height, 24);
    gc = XCreateGC(display, background, 0, nullptr);
    XSetForeground(display, gc, 0);
    XFillRectangle(display, background, gc, 0, 0, width, height);
    show();
    return true;
  }

  void show() {
    XSetWindowBackgroundPixmap(display, root, background);
    XClearWindow(display, root);
    XSync(display, False);
  }

  void pattern(unsigned seed) {
    std::vector<std::uint8_t> px = tervol::test::desktop_pattern(width, height, seed);
    XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(px.data()), width, height, 32, width * 4);
    XPutImage(display, background, gc, image, 0, 0, 0, 0, width, height);
    image->data = nullptr;  // owned by the vector
    XDestroyImage(image);
    show();
  }

  // The synthetic desktops 1..n, each in its own pixmap, painted by the X server on a flip.
  std::vector<Pixmap> prepared;

  void prepare(unsigned n) {
    for (Pixmap p : prepared) XFreePixmap(display, p);
    prepared.clear();
    for (unsigned seed = 1; seed <= n; ++seed) {
      std::vector<std::uint8_t> px = tervol::test::desktop_pattern(width, height, seed);
      XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                                   reinterpret_cast<char*>(px.data()), width, height, 32, width * 4);
      const Pixmap pixmap = XCreatePixmap(display, root, width, height, 24);
      XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
      image->data = nullptr;  // owned by the vector
      XDestroyImage(image);
      prepared.push_back(pixmap);
    }
    XSync(display, False);
  }

  // The whole screen shows prepared desktop k (from 1); false when there is none such.
  bool flip(unsigned k) {
    if (k == 0 || k > prepared.size()) return false;
    XCopyArea(display, prepared[k - 1], background, gc, 0, 0, width, height, 0, 0);
    XClearWindow(display, root);
    XSync(display, False);
    return true;
  }

  void fill(unsigned r, unsigned g, unsigned b, int x, int y, unsigned w, unsigned h) {
    XSetForeground(display, gc, ((r & 255) << 16) | ((g & 255) << 8) | (b & 255));
    XFillRectangle(display, background, gc, x, y, w, h);
    XClearArea(display, root, x, y, w, h, False);
    XSync(display, False);
  }

  // BGRX pixels of a rectangle of the screen, or nothing when it is not inside it.
  bool grab(int x, int y, int w, int h, std::vector<std::uint8_t>& out) {
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width || y + h > height) return false;
    XImage* image = XGetImage(display, root, x, y, w, h, AllPlanes, ZPixmap);
    if (!image) return false;
    out.assign(std::size_t(w) * h * 4, 0);
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        const unsigned long pixel = XGetPixel(image, col, row);
        std::uint8_t* p = &out[(std::size_t(row) * w + col) * 4];
        p[0] = pixel & 255;
        p[1] = (pixel >> 8) & 255;
        p[2] = (pixel >> 16) & 255;
      }
    XDestroyImage(image);
    return true;
  }

  // Block means of factor × factor pixels; edge rows or columns that do not fill a block are
  // left out.
  static std::vector<std::uint8_t> reduce(const std::vector<std::uint8_t>& px, int w, int h, int factor) {
    const int rw = w / factor, rh = h / factor;
    std::vector<std::uint8_t> out(std::size_t(rw) * rh * 4, 0);
    for (int y = 0; y < rh; ++y)
      for (int x = 0; x < rw; ++x)
        for (int c = 0; c < 3; ++c) {
          unsigned sum = 0;
          for (int dy = 0; dy < factor; ++dy)
            for (int dx = 0; dx < factor; ++dx)
              sum += px[(std::size_t(y * factor + dy) * w + x * factor + dx) * 4 + c];
          out[(std::size_t(y) * rw + x) * 4 + c] = std::uint8_t(sum / unsigned(factor * factor));
        }
    return out;
  }

  std::string shot(const std::string& file, int x, int y, int w, int h) {
    std::vector<std::uint8_t> bgrx;
    if (!grab(x, y, w, h, bgrx)) return "shot error rectangle outside the screen";
    std::string out;
    const bool ppm = file.size() > 4 && file.compare(file.size() - 4, 4, ".ppm") == 0;
    if (ppm) {
      out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
      for (std::size_t i = 0; i < bgrx.size(); i += 4) {
        out += char(bgrx[i + 2]);
        out += char(bgrx[i + 1]);
        out += char(bgrx[i]);
      }
    } else {
      tervol::remote::ClipImage image{std::uint32_t(w), std::uint32_t(h), {}};
      image.rgba.resize(bgrx.size());
      for (std::size_t i = 0; i < bgrx.size(); i += 4) {
        image.rgba[i] = char(bgrx[i + 2]);
        image.rgba[i + 1] = char(bgrx[i + 1]);
        image.rgba[i + 2] = char(bgrx[i]);
        image.rgba[i + 3] = char(255);
      }
      auto png = tervol::remote::png_encode_rgba(image);
      if (!png) return "shot error PNG encoding failed";
      out = std::move(*png);
    }
    std::ofstream file_out(file, std::ios::binary);
    if (!(file_out << out)) return "shot error cannot write " + file;
    return "shot " + std::to_string(w) + "x" + std::to_string(h);
  }

  void close_window(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
  }

  std::string psnr(const std::string& file, int x, int y, int w, int h) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "psnr error cannot read " + file;
    const std::vector<std::uint8_t> jpeg{std::istreambuf_iterator<char>(in), {}};
    tervol::remote::JpegDecoder decoder;
    const auto decoded = decoder.decode(jpeg, tervol::remote::PixelOrder::bgrx);
    if (!decoded) return "psnr error not a JPEG";
    const std::string size = std::to_string(decoded->width) + "x" + std::to_string(decoded->height);
    if (decoded->width == 0 || w % int(decoded->width) != 0) return "psnr error size " + size;
    const int factor = w / int(decoded->width);
    if (int(decoded->height) != h / factor) return "psnr error size " + size;
    std::vector<std::uint8_t> screen;
    if (!grab(x, y, w, h, screen)) return "psnr error rectangle outside the screen";
    if (factor > 1) screen = reduce(screen, w, h, factor);
    char figure[32];
    const double db = tervol::test::psnr_bgrx(decoded->pixels, screen);
    if (std::isinf(db))
      std::snprintf(figure, sizeof figure, "inf");
    else
      std::snprintf(figure, sizeof figure, "%.2f", db);
    return std::string("psnr ") + figure + " " + size;
  }
};

}  // namespace

int main() {
  Painter painter;
  if (!painter.open()) {
    std::fprintf(stderr, "x11_paint: no 24-bit X display (DISPLAY)\n");
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string answer;
    if (command == "pattern") {
      unsigned seed = 1;
      words >> seed;
      painter.pattern(seed);
      answer = "painted";
    } else if (command == "fill") {
      unsigned r, g, b, w, h;
      int x, y;
      if (words >> r >> g >> b >> x >> y >> w >> h) {
        painter.fill(r, g, b, x, y, w, h);
        answer = "filled";
      } else {
        answer = "error fill R G B X Y W H";
      }
    } else if (command == "prepare") {
      unsigned n = 0;
      if (words >> n && n > 0 && n <= 16) {
        painter.prepare(n);
        answer = "prepared " + std::to_string(n);
      } else {
        answer = "error prepare N (1..16)";
      }
    } else if (command == "flip") {
      unsigned k = 0;
      answer = words >> k && painter.flip(k) ? "flipped" : "error flip K (a prepared desktop)";
    } else if (command == "psnr") {
      // The file is the rest of the line, spaces included.
      std::string file;
      int x, y, w, h;
      if (words >> x >> y >> w >> h && std::getline(words >> std::ws, file) && !file.empty())
        answer = painter.psnr(file, x, y, w, h);
      else
        answer = "psnr error psnr X Y W H FILE";
    } else if (command == "close") {
      unsigned long window = 0;
      if (words >> window) {
        painter.close_window(Window(window));
        answer = "closing";
      } else {
        answer = "error close WINDOW";
      }
    } else if (command == "shot") {
      std::string file;
      int x, y, w, h;
      if (words >> x >> y >> w >> h && std::getline(words >> std::ws, file) && !file.empty())
        answer = painter.shot(file, x, y, w, h);
      else
        answer = "shot error shot X Y W H FILE";
    } else if (!command.empty()) {
      answer = "error unknown command " + command;
    }
    if (!answer.empty()) std::cout << answer << std::endl;
  }
  XCloseDisplay(painter.display);
  return 0;
}
