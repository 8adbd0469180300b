#include "server/hub_reactor.hpp"

#include <unistd.h>

namespace tervol::server {

namespace detail {

// The live connections, by connection number, with how each is told to end (empty until its
// task has said). One mutex; nobody holds it while calling out.
struct HubRegistry {
  std::mutex mutex;
  std::condition_variable drained;
  std::unordered_map<std::uint64_t, std::function<void()>> live;
  bool stopping = false;
};

}  // namespace detail

struct HubMember::Place {
  Place(std::shared_ptr<detail::HubRegistry> r, std::uint64_t c) : registry(std::move(r)), conn(c) {}
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    std::lock_guard lock(registry->mutex);
    registry->live.erase(conn);
    if (registry->live.empty()) registry->drained.notify_all();
  }
  std::shared_ptr<detail::HubRegistry> registry;
  std::uint64_t conn;
};

void HubMember::on_stop(std::function<void()> end) const {
  if (!place_) return;
  {
    std::lock_guard lock(place_->registry->mutex);
    if (!place_->registry->stopping) {
      place_->registry->live[place_->conn] = std::move(end);
      return;
    }
  }
  end();
}

HubReactor::HubReactor() : registry_(std::make_shared<detail::HubRegistry>()) {
  work_.emplace(io_.get_executor());
  thread_ = std::thread([this] { io_.run(); });
}

HubReactor::~HubReactor() { (void)stop(); }

std::vector<std::uint64_t> HubReactor::stop(std::chrono::milliseconds drain_limit) {
  std::vector<std::uint64_t> left;
  std::call_once(stopped_, [&] {
    std::vector<std::function<void()>> ends;
    {
      std::lock_guard lock(registry_->mutex);
      registry_->stopping = true;
      for (auto& [conn, end] : registry_->live) {
        if (end) ends.push_back(std::exchange(end, nullptr));
      }
    }
    for (auto& end : ends) end();
    {
      std::unique_lock lock(registry_->mutex);
      registry_->drained.wait_for(lock, drain_limit, [&] { return registry_->live.empty(); });
      for (const auto& [conn, end] : registry_->live) left.push_back(conn);
    }
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  });
  return left;
}

namespace {

core::Error not_adopted(const boost::system::error_code& ec) {
  return core::Error("no se pudo pasar la conexión al hub", core::Error(ec.message()));
}

}  // namespace

core::Result<HubReactor::Adopted> HubReactor::adopt(asio::ip::tcp::socket socket, std::uint64_t conn) {
  {
    std::lock_guard lock(registry_->mutex);
    if (registry_->stopping) return not_adopted(asio::error::shut_down);
    registry_->live.emplace(conn, nullptr);
  }
  // From here the place exists: it is let go with the last copy of the member, adopted or not.
  HubMember member(std::make_shared<HubMember::Place>(registry_, conn));
  boost::system::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return not_adopted(ec);
  const auto handle = socket.release(ec);
  if (ec) return not_adopted(ec);
  asio::ip::tcp::socket moved(asio::any_io_executor(asio::make_strand(io_)));
  moved.assign(protocol, handle, ec);
  if (ec) {
    ::close(handle);
    return not_adopted(ec);
  }
  return Adopted{std::move(moved), std::move(member)};
}

}  // namespace tervol::server
