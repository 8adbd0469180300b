// End-to-end picture latency and frame rate as a user of the local viewer sees them: a change on
// the host's screen (a flat rectangle in a window of our own, repainted in a new colour) until
// a frame of the viewer's /stream shows it, decoded (timed from just before the repaint is
// requested, so the X round trip counts too). bench/e2e_viewer.py sets up the server,
// host, controller and X display, then runs this program with the viewer's address.
//
//   bench_viewer_latency --viewer=http://127.0.0.1:PORT/?t=TOKEN [--samples=N] [--fps_seconds=S]
//                        [--rect=X,Y,W,H] [--latencies=FILE] [benchmark flags]
//
// DISPLAY must be the host's display; the rectangle must lie on the screen the viewer shows
// (at its top-left corner there, so frame coordinates equal screen coordinates).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_port.hpp"
#include "remote/video/jpeg_decoder.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  std::string viewer;     // http://HOST:PORT/?t=TOKEN
  std::string latencies;  // when set: every latency sample, in ms, one per line
  int samples = 100;
  double fps_seconds = 5;
  int x = 760, y = 440, w = 400, h = 200;
};

Options g_options;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto k = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

// The JPEG quality a libjpeg encoder was given, read back from the luminance quantisation table
// (the closest scaled standard table over its first 8 zig-zag entries); 0 when there is none.
int estimated_quality(std::string_view jpeg) {
  constexpr std::array<int, 8> standard{16, 11, 12, 14, 12, 10, 16, 14};
  for (std::size_t i = 2; i + 4 + 1 + 8 < jpeg.size(); ++i) {
    if (static_cast<std::uint8_t>(jpeg[i]) != 0xFF || static_cast<std::uint8_t>(jpeg[i + 1]) != 0xDB) continue;
    if ((static_cast<std::uint8_t>(jpeg[i + 4]) & 0xF0) != 0) return 0;  // 16-bit tables: not ours
    const auto* table = reinterpret_cast<const std::uint8_t*>(jpeg.data() + i + 5);
    int best = 0, best_error = 1 << 30;
    for (int q = 1; q <= 100; ++q) {
      const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
      int error = 0;
      for (std::size_t k = 0; k < standard.size(); ++k) {
        error += std::abs(std::clamp((standard[k] * scale + 50) / 100, 1, 255) - table[k]);
      }
      if (error < best_error) best = q, best_error = error;
    }
    return best;
  }
  return 0;
}

// ---- the viewer's multipart stream ---------------------------------------------------------

// The head comes with the first boundary; each part is its headers (with the JPEG's
// Content-Length), the JPEG, then at once the next boundary.
constexpr std::string_view first_boundary = "--frame\r\n";
constexpr std::string_view boundary = "\r\n--frame\r\n";

// One /stream connection read with poll() against a deadline, so no read can hang.
class StreamClient {
 public:
  StreamClient() = default;
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;
  ~StreamClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects and reads the answer's head; an empty text on success, else why not.
  std::string open(const std::string& viewer_url, Clock::time_point deadline) {
    constexpr std::string_view scheme = "http://";
    if (viewer_url.rfind(scheme, 0) != 0) return "the viewer address must start with http://";
    const auto slash = viewer_url.find('/', scheme.size());
    const auto token_at = viewer_url.find("t=");
    if (slash == std::string::npos || token_at == std::string::npos) return "no path or token in " + viewer_url;
    const std::string address = viewer_url.substr(scheme.size(), slash - scheme.size());
    const std::string token = viewer_url.substr(token_at + 2, 32);
    const auto host_port = tervol::core::parse_host_port(address);
    if (!host_port.ok()) return "not host:port: " + address;

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(host_port.port);
    if (::inet_pton(AF_INET, host_port.host.c_str(), &peer.sin_addr) != 1) {
      return "not an IPv4 address: " + address;
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return std::strerror(errno);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) return std::strerror(errno);
    const std::string request = "GET /stream?t=" + token + " HTTP/1.1\r\nHost: " + address + "\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return "the request could not be sent";
    }
    // The head, then the first boundary.
    for (int reads = 0; reads < 1000; ++reads) {
      const auto end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos && buffer_.size() >= end + 4 + first_boundary.size()) {
        if (buffer_.rfind("HTTP/1.1 200", 0) != 0) {
          return "the viewer answered: " + buffer_.substr(0, buffer_.find("\r\n"));
        }
        if (buffer_.compare(end + 4, first_boundary.size(), first_boundary) != 0) return "unexpected stream head";
        buffer_.erase(0, end + 4 + first_boundary.size());
        return {};
      }
      if (!read_more(deadline)) return "no stream head before the deadline";
    }
    return "stream head too long";
  }

  // The next complete JPEG, or nothing when the deadline passes or the stream ends first.
  std::optional<std::string> next_frame(Clock::time_point deadline) {
    std::optional<std::size_t> length;
    std::size_t start = 0;
    for (int reads = 0; reads < 1'000'000; ++reads) {
      if (!length) {
        const auto end = buffer_.find("\r\n\r\n");
        if (end != std::string::npos) {
          constexpr std::string_view field = "Content-Length: ";
          const auto at = buffer_.find(field);
          if (at == std::string::npos || at > end) return std::nullopt;  // not a part of ours
          length = std::strtoull(buffer_.c_str() + at + field.size(), nullptr, 10);
          start = end + 4;
        }
      }
      if (length && buffer_.size() >= start + *length + boundary.size()) {
        std::string frame = buffer_.substr(start, *length);
        buffer_.erase(0, start + *length + boundary.size());
        return frame;
      }
      if (!read_more(deadline)) return std::nullopt;
    }
    return std::nullopt;
  }

  // Reads and drops whole frames until none has come for `quiet` (or `deadline` passes).
  int drain(std::chrono::milliseconds quiet, Clock::time_point deadline) {
    int dropped = 0;
    for (int i = 0; i < 10'000 && Clock::now() < deadline; ++i) {
      if (!next_frame(std::min(deadline, Clock::now() + quiet))) break;
      ++dropped;
    }
    return dropped;
  }

 private:
  bool read_more(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // Rounded up: a wait shorter than a millisecond must still wait, not spin.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    std::array<char, 65536> chunk;
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n <= 0) return false;
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
};

// ---- the screen change ---------------------------------------------------------------------

struct Rgb {
  int r, g, b;
};

// Saturated colours, each far from its neighbours in at least two channels.
constexpr std::array<Rgb, 8> palette{{{230, 30, 30},
                                      {30, 200, 40},
                                      {40, 60, 230},
                                      {240, 220, 30},
                                      {200, 40, 200},
                                      {30, 210, 210},
                                      {250, 250, 250},
                                      {15, 15, 15}}};

// A borderless window of our own; repainting its background is the screen change.
class ColourWindow {
 public:
  ColourWindow(int x, int y, int w, int h) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~ColourWindow() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;

  [[nodiscard]] bool ok() const { return display_ != nullptr; }

  // Returns once the X server has repainted the window.
  void paint(Rgb c) {
    XSetWindowBackground(display_, window_, (static_cast<unsigned long>(c.r) << 16) | (c.g << 8) | c.b);
    XClearWindow(display_, window_);
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// True when the decoded frame shows colour c inside the rectangle (sampled away from its edges,
// where JPEG blocks mix it with the background).
bool shows_colour(const tervol::remote::DecodedImage& image, const Options& o, Rgb c) {
  constexpr int tolerance = 28;
  constexpr int inset = 24;
  if (image.width < static_cast<std::uint32_t>(o.x + o.w) || image.height < static_cast<std::uint32_t>(o.y + o.h)) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int px = o.x + inset + (o.w - 2 * inset) * i / 2;
      const int py = o.y + inset + (o.h - 2 * inset) * j / 2;
      const std::uint8_t* p = &image.pixels[(std::size_t(py) * image.width + std::size_t(px)) * 4];
      if (std::abs(p[0] - c.r) > tolerance || std::abs(p[1] - c.g) > tolerance || std::abs(p[2] - c.b) > tolerance) {
        return false;
      }
    }
  }
  return true;
}

struct Session {
  ColourWindow window{g_options.x, g_options.y, g_options.w, g_options.h};
  StreamClient stream;
  tervol::remote::JpegDecoder decoder;
  tervol::remote::DecodedImage image;  // decoded into again and again, as a long-lived viewer does
  std::string failure;

  Session() {
    if (!window.ok()) {
      failure = "cannot open DISPLAY";
      return;
    }
    failure = stream.open(g_options.viewer, Clock::now() + 10s);
  }
};

// A gap between changes that is not a multiple of the capture period, so changes land at every
// phase of it: 60..160 ms.
std::chrono::milliseconds next_gap(std::uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return std::chrono::milliseconds(60 + (seed >> 16) % 101);
}

void BM_ChangeToViewerFrame(benchmark::State& state) {
  Session s;
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  s.stream.drain(300ms, Clock::now() + 5s);
  std::vector<double> latencies;
  double decode_ms = 0;
  std::size_t decodes = 0, frames_read = 0, jpeg_bytes = 0, quality_sum = 0;
  std::uint32_t seed = 12345;
  std::size_t round = 0;
  for (auto _ : state) {
    const Rgb colour = palette[round++ % palette.size()];
    const auto changed = Clock::now();
    s.window.paint(colour);
    const auto give_up = changed + 5s;
    bool seen = false;
    for (int frames = 0; frames < 1000 && !seen; ++frames) {
      auto jpeg = s.stream.next_frame(give_up);
      if (!jpeg) break;
      ++frames_read;
      const auto t = Clock::now();
      const bool decoded = s.decoder.decode_into(
          std::span(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size()), tervol::remote::PixelOrder::rgba,
          s.image);
      decode_ms += ms_between(t, Clock::now());
      ++decodes;
      seen = decoded && shows_colour(s.image, g_options, colour);
      if (seen) {
        jpeg_bytes += jpeg->size();
        quality_sum += estimated_quality(*jpeg);
      }
    }
    const auto arrived = Clock::now();
    if (!seen) {
      state.SkipWithError("no frame showed the change within 5 s");
      return;
    }
    const double ms = ms_between(changed, arrived);
    latencies.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
    // Untimed: let the picture settle (and any frame still in flight arrive) before the next change.
    s.stream.drain(next_gap(seed), Clock::now() + 2s);
  }
  state.counters["p50_ms"] = percentile(latencies, 50);
  state.counters["p90_ms"] = percentile(latencies, 90);
  state.counters["max_ms"] = percentile(latencies, 100);
  state.counters["min_ms"] = percentile(latencies, 0);
  state.counters["decode_ms"] = decodes ? decode_ms / double(decodes) : 0;
  state.counters["frames_per_change"] = latencies.empty() ? 0 : double(frames_read) / double(latencies.size());
  state.counters["jpeg_kB"] = latencies.empty() ? 0 : double(jpeg_bytes) / double(latencies.size()) / 1000.0;
  state.counters["quality"] = latencies.empty() ? 0 : double(quality_sum) / double(latencies.size());
  if (!g_options.latencies.empty()) {
    if (FILE* out = std::fopen(g_options.latencies.c_str(), "w")) {
      for (double ms : latencies) std::fprintf(out, "%.3f\n", ms);
      std::fclose(out);
    }
  }
}

// The screen keeps changing (a new colour every 10 ms); each iteration counts the frames that
// reach the viewer in `fps_seconds`, each decoded as a browser would.
void BM_ViewerFramesPerSecond(benchmark::State& state) {
  Session s;
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(g_options.fps_seconds));
  std::vector<double> rates;
  double gap_max_ms = 0;
  std::size_t round = 0, bytes = 0, frames_total = 0, quality_sum = 0;
  for (auto _ : state) {
    // Warm-up: the changes run for half a second before counting starts.
    auto next_change = Clock::now();
    const auto start = next_change + 500ms;
    const auto end = start + period;
    std::size_t frames = 0;
    Clock::time_point previous{};
    for (int reads = 0; reads < 1'000'000 && Clock::now() < end; ++reads) {
      if (Clock::now() >= next_change) {
        s.window.paint(palette[round++ % palette.size()]);
        next_change += 10ms;
      }
      auto jpeg = s.stream.next_frame(std::min(next_change, end));
      if (!jpeg) continue;
      const auto t = Clock::now();
      benchmark::DoNotOptimize(s.decoder.decode_into(
          std::span(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size()), tervol::remote::PixelOrder::rgba,
          s.image));
      if (t < start) continue;
      ++frames;
      bytes += jpeg->size();
      quality_sum += estimated_quality(*jpeg);
      if (previous != Clock::time_point{}) gap_max_ms = std::max(gap_max_ms, ms_between(previous, t));
      previous = t;
    }
    if (frames == 0) {
      state.SkipWithError("no frame reached the viewer");
      return;
    }
    frames_total += frames;
    const double seconds = std::chrono::duration<double>(end - start).count();
    rates.push_back(double(frames) / seconds);
    state.SetIterationTime(seconds);
    s.stream.drain(300ms, Clock::now() + 5s);
  }
  state.counters["fps"] = rates.empty() ? 0 : percentile(rates, 50);
  state.counters["fps_min"] = rates.empty() ? 0 : percentile(rates, 0);
  state.counters["longest_gap_ms"] = gap_max_ms;
  state.counters["jpeg_kB"] = frames_total ? double(bytes) / double(frames_total) / 1000.0 : 0;
  state.counters["quality"] = frames_total ? double(quality_sum) / double(frames_total) : 0;
}

bool take_option(std::string_view arg, std::string_view name, std::string& value) {
  if (arg.rfind(name, 0) != 0 || arg.size() <= name.size() || arg[name.size()] != '=') return false;
  value = std::string(arg.substr(name.size() + 1));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (take_option(argv[i], "--viewer", value)) {
      g_options.viewer = value;
    } else if (take_option(argv[i], "--latencies", value)) {
      g_options.latencies = value;
    } else if (take_option(argv[i], "--samples", value)) {
      g_options.samples = std::max(1, std::atoi(value.c_str()));
    } else if (take_option(argv[i], "--fps_seconds", value)) {
      g_options.fps_seconds = std::clamp(std::atof(value.c_str()), 0.5, 60.0);
    } else if (take_option(argv[i], "--rect", value)) {
      if (std::sscanf(value.c_str(), "%d,%d,%d,%d", &g_options.x, &g_options.y, &g_options.w, &g_options.h) != 4 ||
          g_options.w < 64 || g_options.h < 64) {
        std::fprintf(stderr, "--rect=X,Y,W,H with W and H at least 64\n");
        return 2;
      }
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_options.viewer.empty()) {
    std::fprintf(stderr, "usage: %s --viewer=http://HOST:PORT/?t=TOKEN [--samples=N] [--fps_seconds=S] "
                 "[--rect=X,Y,W,H] [--latencies=FILE] [benchmark flags]\n", argv[0]);
    return 2;
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 2;
  benchmark::RegisterBenchmark("BM_ChangeToViewerFrame", BM_ChangeToViewerFrame)
      ->UseManualTime()
      ->Iterations(g_options.samples)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ViewerFramesPerSecond", BM_ViewerFramesPerSecond)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
