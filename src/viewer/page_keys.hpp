#pragma once
// The keys and mouse buttons that viewer pages hold down on the remote side, as their input
// batches say, and the streams they have open. A page releases its keys when it loses the focus or
// is hidden; one that goes away without doing so (a crashed tab, a browser that was ended, a tab
// closed in the middle of a drag) would leave them down on the host, where X repeats a held key
// for as long as it stays down and a held button drags whatever the host's user touches next. So
// when the last stream closes, the keys and buttons still down are released through the input
// queue, after every batch before.
//
// Called from the connection tasks on any thread; every call returns at once.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervol::viewer {

class PageKeys {
 public:
  // Notes the key events of an accepted input batch (a JSON array text).
  void note_batch(std::string_view text);

  void stream_opened();
  // A stream has ended: when it was the last one open and keys or buttons are still down, the
  // input batch (a JSON array text) that releases them, and they count as released.
  [[nodiscard]] std::optional<std::string> stream_closed();

 private:
  std::mutex mutex_;
  std::size_t streams_ = 0;
  std::vector<std::string> down_;       // key names, each once, in the order they went down
  std::vector<std::uint32_t> buttons_;  // button numbers, each once, in the order they went down
};

}  // namespace tervol::viewer
