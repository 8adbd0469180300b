// The host's per-frame work at 1920×1080 on one core: capture (X11, when DISPLAY is set),
// reduction, fingerprint, JPEG encoding, and the controller's decoding. The picture is a
// synthetic desktop (text-like windows, a photo-like area, gradients and flat bars); for the
// capture benchmarks it is shown in a borderless window over the primary monitor.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "../tests/support/desktop_pattern.hpp"
#include "core/crypto.hpp"
#include "platform/x11/x11_screen_source.hpp"
#include "remote/screens/screen_list.hpp"
#include "remote/video/frame_encoder.hpp"
#include "remote/video/frame_reduce.hpp"
#include "remote/video/jpeg_decoder.hpp"
#include "remote/video/jpeg_encoder.hpp"
#include "remote/video/video_chunk.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using tervol::remote::BgrxView;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const std::vector<std::uint8_t>& desktop() {
  static const auto pixels = tervol::test::desktop_pattern(kWidth, kHeight);
  return pixels;
}

BgrxView desktop_view() {
  const auto& px = desktop();
  return BgrxView{px.data(), kWidth, kHeight, std::size_t(kWidth) * 4, px.size()};
}

// Shows the synthetic desktop in an override-redirect window at (x, y) for as long as it lives.
class PatternWindow {
 public:
  PatternWindow(int x, int y) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    const Window root = RootWindow(display_, screen);
    Pixmap pixmap = XCreatePixmap(display_, root, kWidth, kHeight, DefaultDepth(display_, screen));
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                 0, reinterpret_cast<char*>(const_cast<std::uint8_t*>(desktop().data())), kWidth,
                                 kHeight, 32, kWidth * 4);
    XPutImage(display_, pixmap, DefaultGC(display_, screen), image, 0, 0, 0, 0, kWidth, kHeight);
    image->data = nullptr;
    XDestroyImage(image);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = pixmap;
    window_ = XCreateWindow(display_, root, x, y, kWidth, kHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixmap, &attributes);
    XFreePixmap(display_, pixmap);
    XMapRaised(display_, window_);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~PatternWindow() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

struct CaptureSetup {
  std::unique_ptr<tervol::remote::ScreenGrabber> grabber;
  tervol::remote::ScreenRect rect;
  std::unique_ptr<PatternWindow> window;
  std::string skip;
};

// The primary monitor of DISPLAY (at least 1920×1080 of it), with the pattern shown on it.
CaptureSetup open_capture() {
  CaptureSetup setup;
  if (std::getenv("DISPLAY") == nullptr) {
    setup.skip = "DISPLAY not set";
    return setup;
  }
  auto source = tervol::platform::x11::make_x11_screen_source({});
  auto grabber = source->open_grabber();
  if (!grabber) {
    setup.skip = grabber.error().text();
    return setup;
  }
  const auto screens = tervol::remote::enumerate_screens(*source);
  auto primary = std::find_if(screens.begin(), screens.end(), [](const auto& s) { return s.primary; });
  const auto& chosen = primary != screens.end() ? *primary : screens.front();
  if (chosen.w < kWidth || chosen.h < kHeight) {
    setup.skip = "primary monitor smaller than 1920x1080";
    return setup;
  }
  setup.rect = {chosen.x, chosen.y, kWidth, kHeight};
  setup.window = std::make_unique<PatternWindow>(chosen.x, chosen.y);
  setup.grabber = std::move(*grabber);
  return setup;
}

void BM_Capture(benchmark::State& state) {
  auto setup = open_capture();
  if (!setup.grabber) {
    state.SkipWithError(setup.skip.c_str());
    return;
  }
  for (auto _ : state) {
    auto view = setup.grabber->grab(setup.rect);
    if (!view) {
      state.SkipWithError(view.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(view->data);
  }
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);

// Halving 3840×1080 (two monitors side by side) to 1920×540.
void BM_ReduceAllScreens(benchmark::State& state) {
  const auto wide = tervol::test::desktop_pattern(3840, 1080, 2);
  const BgrxView view{wide.data(), 3840, 1080, 3840 * 4, wide.size()};
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    auto frame = tervol::remote::reduce_frame(view, 1920, out);
    benchmark::DoNotOptimize(frame->data);
  }
}
BENCHMARK(BM_ReduceAllScreens)->Unit(benchmark::kMillisecond);

// 1920 wide with a 1920 limit: the captured picture passes through untouched.
void BM_ReduceNothing(benchmark::State& state) {
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    auto frame = tervol::remote::reduce_frame(desktop_view(), 1920, out);
    benchmark::DoNotOptimize(frame->data);
  }
}
BENCHMARK(BM_ReduceNothing)->Unit(benchmark::kMicrosecond);

void BM_Fingerprint(benchmark::State& state) {
  const auto& px = desktop();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tervol::core::fingerprint(std::string_view(reinterpret_cast<const char*>(px.data()), px.size())));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(px.size()));
}
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  tervol::remote::JpegEncoder encoder;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = encoder.encode(desktop_view(), int(state.range(0)));
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg->data());
  }
  state.counters["jpeg_kB"] = double(bytes) / 1000.0;
}
BENCHMARK(BM_Encode)->Arg(30)->Arg(60)->Arg(75)->Arg(90)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  tervol::remote::JpegEncoder encoder;
  const auto jpeg = *encoder.encode(desktop_view(), 60);
  tervol::remote::JpegDecoder decoder;
  for (auto _ : state) {
    auto image = decoder.decode(jpeg, tervol::remote::PixelOrder::rgba);
    benchmark::DoNotOptimize(image->pixels.data());
  }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

// The same into one image decoded into again and again (the window's and the viewer's way).
void BM_DecodeInto(benchmark::State& state) {
  tervol::remote::JpegEncoder encoder;
  const auto jpeg = *encoder.encode(desktop_view(), 60);
  tervol::remote::JpegDecoder decoder;
  tervol::remote::DecodedImage image;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder.decode_into(jpeg, tervol::remote::PixelOrder::rgba, image));
  }
}
BENCHMARK(BM_DecodeInto)->Unit(benchmark::kMillisecond);

void BM_ChunkAndReassemble(benchmark::State& state) {
  tervol::remote::JpegEncoder encoder;
  const auto jpeg = *encoder.encode(desktop_view(), 60);
  std::uint32_t number = 0;
  tervol::remote::FrameAssembler assembler;
  for (auto _ : state) {
    for (const auto& chunk : tervol::remote::chunk_frame(number++, jpeg)) {
      auto frame = tervol::remote::reassemble_chunk(assembler, chunk);
      benchmark::DoNotOptimize(frame);
    }
  }
}
BENCHMARK(BM_ChunkAndReassemble)->Unit(benchmark::kMicrosecond);

// One changed frame on the host as the capture loop handles it: capture, reduce, then the
// fingerprint beside the JPEG encoding at quality 60.
void BM_CaptureToJpeg(benchmark::State& state) {
  auto setup = open_capture();
  if (!setup.grabber) {
    state.SkipWithError(setup.skip.c_str());
    return;
  }
  tervol::remote::FrameEncoder encoder;
  std::vector<std::uint8_t> scratch;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto view = setup.grabber->grab(setup.rect);
    auto frame = tervol::remote::reduce_frame(*view, 1920, scratch);
    auto looked = encoder.look(*frame, 60, true);
    benchmark::DoNotOptimize(looked.fingerprint);
    bytes = looked.jpeg->size();
  }
  state.counters["jpeg_kB"] = double(bytes) / 1000.0;
}
BENCHMARK(BM_CaptureToJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
