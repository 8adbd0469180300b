// The local viewer on its own, fed with synthetic frames, for the viewer and browser tests.
//
//   viewer_demo [--addr HOST:PORT] [--token TOKEN] [--files MAX_BYTES]
//
// Listens (default 127.0.0.1:0, token: a fresh one) and prints
//   listening <port> <token>
// or "[!] visor: <reason>" on standard error and exit status 1 when it cannot bind. Then one line
// per event on standard output:
//   frame <n>                              frame n was published
//   files <state>                          the "file" channel state was set
//   waiters <n>                            n requests wait for a frame (after "waiters N")
//   input <text>                           an input batch arrived (control characters escaped)
//   input closed                           the input queue closed
//   upload <name> <size> <sha256>          an upload was queued (the file is then deleted, with its
//                                          folder, as the file sender does)
// With --files the send slot has an open "file" channel; without it uploads find none.
// Commands on standard input, one per line:
//   frame R G B [W H]    publish a W×H (default 320×240) JPEG: colour R G B with a white square
//                        in the top left corner
//   end                  drop the frame sender (every stream ends, snapshots answer 503)
//   files open|closed|racing
//                        the "file" channel is open / closed / closes between the check and the
//                        hand-over (the queueing then fails)
//   waiters N            waits (up to 10 s) until N requests wait for a frame (a snapshot before
//                        the first frame), then says how many do
// It ends when standard input closes.

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <span>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/async.hpp"
#include "core/console.hpp"
#include "core/crypto.hpp"
#include "core/runtime.hpp"
#include "remote/video/jpeg_encoder.hpp"
#include "viewer/local_viewer.hpp"

namespace {

using namespace tervol;

enum class Channel { open, closed, racing };

class DemoUploadTarget : public viewer::UploadTarget {
 public:
  explicit DemoUploadTarget(std::uint64_t max_bytes) : max_bytes_(max_bytes) {}

  void set(Channel channel) { channel_ = channel; }

  bool channel_open() const override { return channel_ != Channel::closed; }
  std::uint64_t max_file_bytes() const override { return max_bytes_; }

  // Enough of the real rule for the tests: the last path component, "archivo" when empty.
  std::string sanitize_file_name(std::string_view name) const override {
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return name.empty() ? "archivo" : std::string(name);
  }

  bool queue_file_send(const std::filesystem::path& path, const std::string& name,
                       std::shared_ptr<const remote::HeldLock>) override {
    if (channel_ == Channel::racing) return false;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto digest = core::sha256(bytes);
    core::print_out("upload " + core::escape_control(name) + " " + std::to_string(bytes.size()) + " " +
                    core::hex_lower(std::span(digest)));
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::remove(path.parent_path(), ec);
    return true;
  }

 private:
  std::uint64_t max_bytes_;
  std::atomic<Channel> channel_{Channel::open};
};

std::vector<std::uint8_t> solid_jpeg(int r, int g, int b, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      const bool mark = x < w / 8 && y < h / 8;
      p[0] = static_cast<std::uint8_t>(mark ? 255 : b);
      p[1] = static_cast<std::uint8_t>(mark ? 255 : g);
      p[2] = static_cast<std::uint8_t>(mark ? 255 : r);
      p[3] = 0;
    }
  }
  remote::JpegEncoder encoder;
  remote::BgrxView view{pixels.data(), w, h, static_cast<std::size_t>(w) * 4, pixels.size()};
  return encoder.encode(view, 90).value_or(std::vector<std::uint8_t>{});
}

struct Options {
  std::string address = "127.0.0.1:0";
  std::string token;
  std::optional<std::uint64_t> files;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--addr") options.address = argv[i + 1];
    if (key == "--token") options.token = argv[i + 1];
    if (key == "--files") options.files = std::stoull(argv[i + 1]);
  }
  if (options.token.empty()) options.token = core::random_code(32, "0123456789abcdef");
  return options;
}

// Reads commands until standard input closes, then wakes `done`.
void command_loop(core::WatchSender<viewer::JpegFrame> frames, std::shared_ptr<DemoUploadTarget> slot,
                  core::StopSignal done) {
  std::string line;
  std::uint64_t published = 0;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "frame") {
      int r = 0, g = 0, b = 0;
      std::uint32_t w = 320, h = 240;
      words >> r >> g >> b;
      if (!(words >> w >> h)) w = 320, h = 240;
      frames.send(std::make_shared<const std::vector<std::uint8_t>>(solid_jpeg(r, g, b, w, h)));
      core::print_out("frame " + std::to_string(++published));
    } else if (command == "end") {
      frames.reset();
    } else if (command == "files" && slot) {
      std::string state;
      words >> state;
      slot->set(state == "closed" ? Channel::closed : state == "racing" ? Channel::racing : Channel::open);
      core::print_out("files " + state);
    } else if (command == "waiters") {
      std::size_t wanted = 0;
      words >> wanted;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (frames.waiting() < wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      core::print_out("waiters " + std::to_string(frames.waiting()));
    }
  }
  done.notify();
}

awaitable<void> print_inputs(core::QueueReceiver<std::string> inputs) {
  for (;;) {
    auto text = co_await inputs.recv();
    if (!text) break;
    core::print_out("input " + core::escape_control(*text));
  }
  core::print_out("input closed");
}

awaitable<void> demo(Options options, int& status) {
  auto executor = co_await asio::this_coro::executor;
  auto listener = co_await viewer::bind_local_viewer(options.address);
  if (!listener) {
    core::print_err("[!] visor: " + listener.error().text());
    status = 1;
    co_return;
  }
  const auto port = listener->local_endpoint().port();

  auto [frame_sender, frame_receiver] = core::make_watch<viewer::JpegFrame>(nullptr);
  auto [input_sender, input_receiver] =
      viewer::make_input_queue();
  std::shared_ptr<DemoUploadTarget> slot;
  if (options.files) slot = std::make_shared<DemoUploadTarget>(*options.files);

  viewer::ViewerContext context{options.token, frame_receiver, std::move(input_sender), slot};
  asio::co_spawn(executor, print_inputs(std::move(input_receiver)), asio::detached);
  asio::co_spawn(executor, viewer::serve_local_viewer(std::move(*listener), std::move(context)), asio::detached);
  core::print_out("listening " + std::to_string(port) + " " + options.token);

  core::StopSignal done;
  std::thread commands(command_loop, std::move(frame_sender), slot, done);
  co_await done.wait();
  commands.join();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Options options = parse_options(argc, argv);
  int status = 0;
  {
    core::Runtime runtime;
    runtime.block_on(demo(std::move(options), status));
  }
  std::fflush(stdout);
  return status;
}
