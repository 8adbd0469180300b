#include "platform/rtc_stack/network_loop.hpp"

#include <glib.h>

#include <future>
#include <utility>

namespace tervol::rtc_stack {

namespace {

using Work = std::function<void()>;

gboolean run_posted(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

NetworkLoop::NetworkLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

NetworkLoop::~NetworkLoop() {
  post([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_main_loop_unref(loop_);
  // Sources still attached (posted work not run, timers of objects already gone) go with it.
  g_main_context_unref(context_);
}

void NetworkLoop::post(std::function<void()> work) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new Work(std::move(work)), delete_posted);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void NetworkLoop::run_and_wait(std::function<void()> work) {
  std::promise<void> done;
  post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

bool NetworkLoop::on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

void LoopTimer::start(std::chrono::milliseconds delay, std::function<void()> expired) {
  cancel();
  expired_ = std::move(expired);
  source_ = g_timeout_source_new(static_cast<guint>(delay.count() < 0 ? 0 : delay.count()));
  g_source_set_callback(source_, fire, this, nullptr);
  g_source_attach(source_, loop_.context());
}

void LoopTimer::cancel() {
  if (!source_) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
  expired_ = nullptr;
}

int LoopTimer::fire(void* self) {
  auto& timer = *static_cast<LoopTimer*>(self);
  g_source_unref(timer.source_);
  timer.source_ = nullptr;
  // The handler may start the timer again or destroy its owner: take it out first.
  auto expired = std::move(timer.expired_);
  timer.expired_ = nullptr;
  if (expired) expired();
  return G_SOURCE_REMOVE;
}

}  // namespace tervol::rtc_stack
