#pragma once
// Pacing of the viewer page's stream. A page that names its stream ("s=" and an id of its own in
// the query of "/stream") says each time it has taken a frame (POST "/next" with the same id),
// and the viewer writes that stream a new frame only once the page has taken the one before. So
// when the browser is the slow part, the newest-frame rule skips frames here, before they are
// sent: TCP's back-pressure alone comes only after megabytes wait in the kernel and the browser,
// and a page that drops frames it has already received has paid for them. A stream without an id
// is written every frame as it comes, as any client of a multipart stream expects.
//
// Called from the connection tasks on any thread.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"

namespace tervol::viewer {

class StreamPace {
 public:
  // No frame written that the page has not taken yet.
  [[nodiscard]] bool may_write() const;
  void wrote();
  // The page has taken its frame; a waiting writer wakes.
  void taken();
  // Notified by each taken().
  [[nodiscard]] const core::Kick& kick() const { return kick_; }

 private:
  mutable std::mutex mutex_;
  bool outstanding_ = false;
  core::Kick kick_;
};

// The paced streams open now, by id.
class StreamPaces {
 public:
  enum class Fault { none, bad_id, in_use };

  // The pace of a new stream with `id`: null with the fault when the id is malformed (1 to 32
  // characters of [0-9A-Za-z_-]) or belongs to a stream still open. The stream holds the pace for
  // its life; its id is free again when it ends.
  [[nodiscard]] std::shared_ptr<StreamPace> open(std::string_view id, Fault& fault);
  // The page of stream `id` has taken a frame: false when no such stream is open.
  bool taken(std::string_view id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<StreamPace>, std::less<>> paces_;
};

}  // namespace tervol::viewer
