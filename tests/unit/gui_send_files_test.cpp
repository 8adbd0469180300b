// Files sent from the window go to the side it is connected to, in order, or give one notice.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/send_files.hpp"

namespace tervol::gui {
namespace {

struct OpenChannel {
  core::QueueReceiver<remote::FileSendRequest> queue;
};

// Opens a "file" channel on `files` as the channel handler does: its send queue in the slot.
OpenChannel open_channel(const remote::FileTransfers& files) {
  auto [sender, receiver] = core::make_queue<remote::FileSendRequest>({.items = 16}, core::Overflow::reject);
  std::lock_guard lock(files.send_slot->mutex);
  files.send_slot->queue = std::move(sender);
  return OpenChannel{std::move(receiver)};
}

std::vector<std::string> taken(OpenChannel& channel) {
  std::vector<std::string> names;
  while (auto request = channel.queue.try_recv()) {
    EXPECT_FALSE(request->name.has_value());
    EXPECT_FALSE(request->delete_after);
    names.push_back(request->path.string());
  }
  return names;
}

TEST(GuiSendFiles, GoToTheConnectedSideOrGiveOneNotice) {
  struct Row {
    const char* name;
    bool session = false;
    bool connected = false;
    bool host_channel = false;
    bool session_channel = false;
    std::vector<std::string> to_host;
    std::vector<std::string> to_session;
    bool notice = false;
  };
  const std::vector<std::string> files = {"/tmp/a.txt", "/tmp/b c.pdf", "/tmp/ñ.png"};
  const std::vector<Row> rows = {
      {"nobody connected", false, false, false, false, {}, {}, true},
      {"a viewer here", false, false, true, false, files, {}, false},
      {"connected elsewhere and a viewer here", true, true, true, true, {}, files, false},
      {"still connecting: the viewer here", true, false, true, true, files, {}, false},
      {"connected but its channel is closed", true, true, true, false, {}, {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    GuiState s{UiEventQueue{RepaintHandle()}};
    s.host_files = remote::new_file_transfers(true, nullptr);
    std::optional<OpenChannel> host, session;
    if (row.host_channel) host = open_channel(s.host_files);
    if (row.session) {
      s.session.emplace();
      s.session->files = remote::new_file_transfers(true, nullptr);
      s.session->is_connected = row.connected;
      if (row.session_channel) session = open_channel(s.session->files);
    }
    send_files(s, {files.begin(), files.end()});
    EXPECT_EQ(host ? taken(*host) : std::vector<std::string>{}, row.to_host);
    EXPECT_EQ(session ? taken(*session) : std::vector<std::string>{}, row.to_session);
    EXPECT_EQ(s.notice.has_value(), row.notice);
    EXPECT_EQ(s.notice_is_error, row.notice);
    if (row.notice) {
      EXPECT_EQ(*s.notice, no_peer_for_files);
    }
  }
}

}  // namespace
}  // namespace tervol::gui
