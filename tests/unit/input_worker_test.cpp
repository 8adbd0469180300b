// The input thread of an "input" channel: the first messages wait for the injector, one batch
// per message, releases in order, the overflow policy, and the thread's end.

#include "remote/input/input_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/workers.hpp"
#include "fakes/watched_input_backend.hpp"

namespace tervol::remote {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

const std::string press_1 = R"([{"t":"b","b":1,"d":true}])";
const std::string press_2 = R"([{"t":"b","b":2,"d":true}])";
const std::string press_3 = R"([{"t":"b","b":3,"d":true}])";

class InputWorkerTest : public testing::Test {
 protected:
  ~InputWorkerTest() override {
    backends_.open_gate();
    workers_.shut_down();  // before anything the threads use goes
  }

  std::shared_ptr<InputWorker> make_worker(BackendFactory factory) {
    InputWorkerSettings settings;
    settings.make_backend = std::move(factory);
    settings.control_allowed = allowed_;
    settings.log = &log_;
    settings.workers = &workers_;
    return std::make_shared<InputWorker>(std::move(settings));
  }
  // A worker whose injector is made only once the gate is open.
  std::shared_ptr<InputWorker> make_worker() { return make_worker(backends_.factory()); }

  // Drops the test's handle and waits (bounded) until the thread has let go of the worker too.
  static bool thread_ended(std::shared_ptr<InputWorker>& worker) {
    std::weak_ptr<InputWorker> weak = worker;
    worker.reset();
    for (int i = 0; i < 2000 && !weak.expired(); ++i) std::this_thread::sleep_for(5ms);
    return weak.expired();
  }

  Calls calls() { return input_->wait_for_count(0, 0ms); }

  fakes::GatedInputFactory backends_;
  std::shared_ptr<fakes::WatchedInput> input_ = backends_.input;
  std::mutex log_mutex_;
  Calls log_lines_;
  ControlLog log_{[this](std::string_view l) {
    std::lock_guard lock(log_mutex_);
    log_lines_.emplace_back(l);
  }};
  core::Workers workers_;
  std::shared_ptr<std::atomic<bool>> allowed_ = std::make_shared<std::atomic<bool>>(true);
};

TEST_F(InputWorkerTest, TheFirstMessagesWaitForTheInjector) {
  auto worker = make_worker();
  worker->open();
  ASSERT_TRUE(backends_.wait_made(1));  // the injector is being made
  worker->message(R"([{"t":"m","x":0.5,"y":0.5}])");
  worker->message(press_1);
  backends_.open_gate();
  // One batch per message, in order; no selection: the fake's primary monitor (1920×1080).
  EXPECT_EQ(input_->wait_for_count(4), (Calls{"move 960 540", "end", "button 1 down", "end"}));
  worker->finish();
  EXPECT_TRUE(thread_ended(worker));
}

TEST_F(InputWorkerTest, ReleasesComeInOrderAndTheCloseEndsTheThread) {
  backends_.open_gate();
  auto worker = make_worker();
  worker->open();
  worker->message(press_1);
  worker->release();         // the session ended: after the message before it
  worker->message(press_2);  // no injector any more: dropped
  worker->finish();          // the channel closed
  worker->message(press_3);  // after the close: ignored
  worker->open();
  EXPECT_TRUE(thread_ended(worker));
  EXPECT_EQ(calls(), (Calls{"button 1 down", "end", "button 1 up", "end"}));
  EXPECT_EQ(*backends_.made, 1);
}

// The host's user takes control back while the controller holds Control and a button: they go
// up at once, not at the controller's next message, which may never come (a held key would
// auto-repeat on the host meanwhile).
TEST_F(InputWorkerTest, SwitchingControlOffLetsGoOfWhatIsHeldAtOnce) {
  backends_.open_gate();
  auto worker = make_worker();
  worker->open();
  worker->message(R"([{"t":"k","k":"Control","d":true},{"t":"b","b":1,"d":true}])");
  ASSERT_EQ(input_->wait_for_count(3), (Calls{"key 0xFFE3 down", "button 1 down", "end"}));
  allowed_->store(false);
  EXPECT_EQ(input_->wait_for_count(6),
            (Calls{"key 0xFFE3 down", "button 1 down", "end", "key 0xFFE3 up", "button 1 up", "end"}));
  worker->finish();
  EXPECT_TRUE(thread_ended(worker));
}

TEST_F(InputWorkerTest, AFullQueueDropsTheNewestAndReleasesWhatIsHeld) {
  auto worker = make_worker();
  worker->open();
  ASSERT_TRUE(backends_.wait_made(1));  // the injector is being made
  worker->message(press_1);
  for (std::size_t i = 1; i < input_queue_capacity; ++i) worker->message(R"([{"t":"w","dy":100}])");
  // Queue full: dropped, among them the release of button 1.
  worker->message(press_2);
  worker->message(R"([{"t":"b","b":1,"d":false}])");
  backends_.open_gate();
  const std::size_t injected = 2 * input_queue_capacity;
  auto seen = input_->wait_for_count(injected + 2);
  ASSERT_EQ(seen.size(), injected + 2);
  EXPECT_EQ(seen[0], "button 1 down");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "wheel v 1"),
            static_cast<std::ptrdiff_t>(input_queue_capacity - 1));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "button 2 down"), 0);
  EXPECT_EQ(Calls(seen.end() - 2, seen.end()), (Calls{"button 1 up", "end"}));

  // There is room again.
  worker->message(press_3);
  EXPECT_EQ(input_->wait_for_count(injected + 4).back(), "end");
  worker->finish();
  EXPECT_TRUE(thread_ended(worker));
  EXPECT_EQ(calls().size(), injected + 6);  // button 3 released at the close
}

TEST_F(InputWorkerTest, AFloodOfAMillionEventsLeavesOnlyABoundedBacklog) {
  auto worker = make_worker();
  worker->open();
  ASSERT_TRUE(backends_.wait_made(1));  // nothing is injected while the flood arrives
  const std::string event = R"({"t":"b","b":1,"d":true})";
  std::string batch = "[" + event;
  for (int i = 1; i < 500; ++i) batch += "," + event;
  batch += "]";
  for (int i = 0; i < 2000; ++i) worker->message(batch);  // a million events
  backends_.open_gate();
  worker->finish();
  EXPECT_TRUE(thread_ended(worker));
  const auto seen = calls();
  const auto presses = static_cast<std::size_t>(std::count(seen.begin(), seen.end(), "button 1 down"));
  // What waited is bounded by its bytes: at most one event per event's worth of bytes.
  EXPECT_GT(presses, 0u);
  EXPECT_LE(presses, input_queue_bytes / event.size());
  EXPECT_EQ(seen.back(), "end");  // and the button was let go
  EXPECT_NE(std::find(seen.begin(), seen.end(), "button 1 up"), seen.end());
}

TEST_F(InputWorkerTest, AShutdownReleasesAndEndsTheThread) {
  backends_.open_gate();
  auto worker = make_worker();
  worker->open();
  worker->message(press_1);
  input_->wait_for_count(2);
  workers_.shut_down();
  EXPECT_EQ(calls(), (Calls{"button 1 down", "end", "button 1 up", "end"}));
  EXPECT_TRUE(thread_ended(worker));
}

TEST_F(InputWorkerTest, AFailingFactoryLeavesControlOff) {
  auto worker = make_worker([]() -> core::Result<std::unique_ptr<InputBackend>> {
    return core::Error("no se pudo abrir la pantalla X «:99»");
  });
  worker->open();
  worker->message(press_1);
  worker->finish();
  EXPECT_TRUE(thread_ended(worker));
  std::lock_guard lock(log_mutex_);
  EXPECT_EQ(log_lines_, Calls{"[!] control remoto no disponible: no se pudo abrir la pantalla X «:99»"});
}

}  // namespace
}  // namespace tervol::remote
