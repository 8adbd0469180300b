#include "core/tcp_listen.hpp"

#include "core/descriptor_reserve.hpp"
#include "core/strand.hpp"

namespace tervol::core {

using asio::ip::tcp;

awaitable<Result<tcp::acceptor>> listen_tcp(std::string host, std::string port) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  boost::system::error_code ec;
  auto endpoints = co_await resolver.async_resolve(host, port, tcp::resolver::numeric_service,
                                                   asio::redirect_error(use_awaitable, ec));
  if (ec) co_return Error(ec.message());
  boost::system::error_code last = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    tcp::acceptor acceptor(executor);
    const auto endpoint = entry.endpoint();
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(tcp::socket::max_listen_connections, ec);
    if (!ec) co_return std::move(acceptor);
    last = ec;
  }
  co_return Error(last.message());
}

Error listen_error(std::string_view service, std::string_view address, const Error& cause) {
  return Error(std::string(service) + " no puede escuchar en " + std::string(address) + ": " + cause.text(), cause);
}

bool transient_accept_error(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system || ec == asio::error::connection_aborted;
}

awaitable<Status> accept_connections(tcp::acceptor& listener, std::function<void(tcp::socket)> accepted) {
  auto executor = co_await asio::this_coro::executor;
  const auto runtime = runtime_executor(executor);
  asio::steady_timer pause(executor);
  for (;;) {
    // A join that does not throw at cancellation (the serve mode's) lets a loop cancelled
    // between two accepts come here: stop rather than accept on.
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return Status();
    boost::system::error_code ec;
    auto socket = co_await listener.async_accept(asio::any_io_executor(asio::make_strand(runtime)),
                                                 asio::redirect_error(use_awaitable, ec));
    if (!ec) {
      accepted(std::move(socket));
      continue;
    }
    if (ec == asio::error::operation_aborted) co_return Status();
    if (!transient_accept_error(ec)) co_return Error(ec.message());
    if (out_of_descriptors(ec)) shed_waiting_client(listener, busy_http_answer);
    pause.expires_after(accept_pause);
    co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec) co_return Status();
  }
}

}  // namespace tervol::core
