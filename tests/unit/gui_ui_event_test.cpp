// The window's event queue: arrival order, a repaint per event, taking empties it.

#include "gui/ui_event.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tervol::gui {
namespace {

TEST(GuiUiEventQueue, KeepsArrivalOrderAndAsksForARepaintEachTime) {
  auto repaints = std::make_shared<std::atomic<int>>(0);
  UiEventQueue queue(RepaintHandle([repaints](RepaintHandle::Clock::time_point) { ++*repaints; }));
  push_host_event(queue, 7)(session::host_event::Id{"123456789"});
  push_ui_event(queue, ui_event::HostError{7, "fallo"});
  push_connect_event(queue, 9)(session::connect_event::Connected{});
  push_file_event(queue)(remote::file_event::Failed{"a.txt", "x", true});
  EXPECT_EQ(repaints->load(), 4);

  auto events = queue.take_all();
  ASSERT_EQ(events.size(), 4u);
  const auto& host = std::get<ui_event::Host>(events[0]);
  EXPECT_EQ(host.generation, 7u);
  EXPECT_EQ(std::get<session::host_event::Id>(host.event).id, "123456789");
  EXPECT_EQ(std::get<ui_event::HostError>(events[1]).text, "fallo");
  EXPECT_EQ(std::get<ui_event::Connect>(events[2]).generation, 9u);
  EXPECT_EQ(std::get<remote::file_event::Failed>(std::get<ui_event::File>(events[3]).event).name, "a.txt");
  EXPECT_TRUE(queue.take_all().empty());
}

TEST(GuiUiEventQueue, CopiesShareOneListAcrossThreads) {
  UiEventQueue queue{RepaintHandle()};
  constexpr int per_thread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = queue, t] {
      for (int i = 0; i < per_thread; ++i) copy.push(ui_event::HostStopped{static_cast<Generation>(t * per_thread + i)});
    });
  }
  std::size_t taken = 0;
  for (auto& thread : threads) thread.join();
  taken += queue.take_all().size();
  EXPECT_EQ(taken, 4u * per_thread);
}

}  // namespace
}  // namespace tervol::gui
