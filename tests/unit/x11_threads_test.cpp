// Capture, input, clipboard and monitor-list connections opened, used and closed from several
// threads at once, against a real X server (Xvfb). The X extension libraries keep process-wide
// per-extension state that a connection closing on one thread can free under another thread's
// feet; this churns through it (run it under AddressSanitizer too).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/x11_clipboard.hpp"
#include "platform/x11/x11_grabber.hpp"
#include "platform/x11/x11_input.hpp"
#include "platform/x11/x11_screen_source.hpp"
#include "support/xvfb.hpp"

namespace tervol::platform::x11 {
namespace {

using namespace std::chrono_literals;

// Rounds per thread, and a time limit that ends the rounds early on a slow machine.
constexpr int ROUNDS = 60;
constexpr auto TIME_LIMIT = 60s;

class X11Threads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new test::XvfbServer("3840x1080", test::XvfbServer::two_monitors()); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start"; }

  static test::XvfbServer* xvfb_;
};

test::XvfbServer* X11Threads::xvfb_ = nullptr;

// What went wrong on any thread, to report on the test's own thread.
class Failures {
 public:
  void add(std::string what) {
    std::lock_guard lock(mutex_);
    list_.push_back(std::move(what));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::move(list_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> list_;
};

TEST_F(X11Threads, ConnectionsOpenedUsedAndClosedTogetherStayIntact) {
  const std::string name = xvfb_->display();
  Failures failures;
  const auto deadline = std::chrono::steady_clock::now() + TIME_LIMIT;

  // Each kind of connection the host makes, opened, used a little and closed, on this many
  // threads (one for the clipboard: the server has one CLIPBOARD to own).
  struct Kind {
    int threads;
    std::function<void(int)> run;
  };
  const std::vector<Kind> kinds = {
      {2,
       [&](int round) {
         auto grabber = open_x11_grabber(name);
         if (!grabber) return failures.add("captura: " + grabber.error().text());
         auto view = (*grabber)->grab({round % 64, 0, 64, 48});
         if (!view) failures.add("captura: " + view.error().text());
         (void)(*grabber)->wait_for_change(0ms);
         auto monitors = (*grabber)->list_monitors();
         if (!monitors || monitors->size() != 2) failures.add("captura: lista de monitores");
       }},
      {2,
       [&](int round) {
         auto input = open_x11_input(name.c_str());
         if (!input) return failures.add("entrada: " + input.error().text());
         auto screen = (*input)->primary_screen();
         if (!screen || screen->w != 1920) failures.add("entrada: pantalla principal");
         (void)(*input)->move_pointer(round % 1920, round % 1080);
         (void)(*input)->button(1, true);
         (void)(*input)->button(1, false);
         if (auto refused = (*input)->end_batch()) failures.add("entrada: " + refused->error.text());
       }},
      {2,
       [&](int) {
         auto monitors = make_x11_screen_source(name)->list_monitors();
         if (!monitors || monitors->size() != 2) failures.add("monitores: lista de monitores");
       }},
      {1,
       [&](int round) {
         auto clipboard = make_x11_clipboard(name);
         const std::string text = "vuelta " + std::to_string(round);
         if (auto written = clipboard->write_text(text); !written) {
           return failures.add("portapapeles: " + written.error().text());
         }
         if (clipboard->read_text() != text) failures.add("portapapeles: texto leído");
       }},
  };

  std::ptrdiff_t count = 0;
  for (const auto& kind : kinds) count += kind.threads;
  std::latch start(count);
  std::atomic<int> rounds_done{0};
  std::vector<std::thread> threads;
  for (const auto& kind : kinds) {
    for (int t = 0; t < kind.threads; ++t) {
      threads.emplace_back([&, run = kind.run] {
        start.arrive_and_wait();
        for (int round = 0; round < ROUNDS && std::chrono::steady_clock::now() < deadline; ++round) {
          run(round);
          rounds_done.fetch_add(1);
        }
      });
    }
  }
  for (auto& t : threads) t.join();

  for (const auto& f : failures.take()) ADD_FAILURE() << f;
  EXPECT_GT(rounds_done.load(), 0);
}

}  // namespace
}  // namespace tervol::platform::x11
