#include "platform/x11/x11_clipboard.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "core/utf8.hpp"

namespace tervol::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// How long after a failed XOpenDisplay the next call tries again.
constexpr auto reopen_pause = std::chrono::seconds(1);

class X11Clipboard final : public remote::Clipboard {
 public:
  X11Clipboard(std::string display_name, SelectionTimeouts timeouts)
      : display_name_(std::move(display_name)),
        timeouts_(timeouts),
        wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~X11Clipboard() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  std::optional<std::string> read_text() override {
    return submit<std::optional<std::string>>([](SelectionWorker& w) { return w.read_text(); });
  }

  std::optional<remote::ClipImage> read_image() override {
    return submit<std::optional<remote::ClipImage>>([](SelectionWorker& w) { return w.read_image(); });
  }

  core::Status write_text(std::string_view text) override {
    if (!core::valid_utf8(text)) return core::Error("el texto no es UTF-8 válido");
    OwnedContent content{std::string(text), std::nullopt};
    return owned(submit<bool>(
        [content = std::move(content)](SelectionWorker& w) mutable { return w.write(std::move(content)); }));
  }

  core::Status write_image(const remote::ClipImage& image) override {
    OwnedContent content{std::nullopt, image};
    return owned(submit<bool>(
        [content = std::move(content)](SelectionWorker& w) mutable { return w.write(std::move(content)); }));
  }

 private:
  struct Job {
    std::function<void(SelectionWorker*)> run;  // null worker: no display
  };

  static core::Status owned(bool ok) {
    if (ok) return {};
    return core::Error("no se pudo ocupar el portapapeles");
  }

  // Runs `op` on the clipboard thread and waits for it, at most a little longer than the
  // thread's own limits allow; a value-initialised result when it fails or takes longer.
  template <class R, class Op>
  R submit(Op op) {
    auto promise = std::make_shared<std::promise<R>>();
    auto result = promise->get_future();
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      jobs_.push_back(Job{[promise, op = std::move(op)](SelectionWorker* worker) mutable {
        promise->set_value(worker ? op(*worker) : R{});
      }});
    }
    wake();
    const auto limit = timeouts_.read + timeouts_.step * 2;
    if (result.wait_for(limit) != std::future_status::ready) return R{};
    try {
      return result.get();
    } catch (const std::future_error&) {
      return R{};  // dropped unrun: the facility is going away
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
  }

  void clear_wake() {
    std::uint64_t count = 0;
    if (wake_fd_ >= 0) (void)!read(wake_fd_, &count, sizeof count);
  }

  // The clipboard thread: runs the jobs in order and answers other clients between them.
  void run() {
    std::unique_ptr<SelectionWorker> worker;
    std::optional<Clock::time_point> failed_at;
    for (;;) {
      std::deque<Job> jobs;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs.swap(jobs_);
      }
      clear_wake();
      if (!jobs.empty() && !worker && (!failed_at || Clock::now() - *failed_at >= reopen_pause)) {
        worker = SelectionWorker::open(display_name_, timeouts_);
        failed_at = worker ? std::nullopt : std::optional(Clock::now());
      }
      for (auto& job : jobs) job.run(worker.get());
      if (!jobs.empty()) continue;  // more may have come meanwhile

      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {worker ? worker->connection_fd() : -1, POLLIN, 0}};
      int timeout = -1;
      if (worker) {
        worker->drain_events();
        if (auto deadline = worker->next_deadline()) {
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
          timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
        }
      }
      (void)poll(fds, 2, timeout);
      if (worker) {
        worker->drain_events();
        worker->expire(Clock::now());
      }
    }
  }

  const std::string display_name_;
  const SelectionTimeouts timeouts_;
  const int wake_fd_;
  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<remote::Clipboard> make_x11_clipboard(std::string display_name,
                                                      SelectionTimeouts timeouts) {
  return std::make_shared<X11Clipboard>(std::move(display_name), timeouts);
}

}  // namespace tervol::platform::x11
