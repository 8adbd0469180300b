#include "server/hub_reactor.hpp"

#include <unistd.h>

namespace tervol::server {

HubReactor::HubReactor() {
  work_.emplace(io_.get_executor());
  thread_ = std::thread([this] { io_.run(); });
}

HubReactor::~HubReactor() { stop(); }

void HubReactor::stop() {
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

namespace {

core::Error not_adopted(const boost::system::error_code& ec) {
  return core::Error("no se pudo pasar la conexión al hub", core::Error(ec.message()));
}

}  // namespace

core::Result<asio::ip::tcp::socket> HubReactor::adopt(asio::ip::tcp::socket socket) {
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
  return moved;
}

}  // namespace tervol::server
