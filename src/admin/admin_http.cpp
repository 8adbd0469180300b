#include "admin/admin_http.hpp"

#include <chrono>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "admin/router.hpp"
#include "core/async.hpp"
#include "core/descriptor_reserve.hpp"
#include "core/spawn.hpp"
#include "core/strand.hpp"
#include "core/tcp_listen.hpp"

namespace tervol::admin {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto request_read_limit = 30s;
constexpr auto answer_write_limit = 30s;

server::Headers headers_of(const http::request_parser<http::string_body>::value_type& req) {
  server::Headers headers;
  for (const auto& field : req) headers.push_back({std::string(field.name_string()), std::string(field.value())});
  return headers;
}

enum class BodyRead { whole, refused, client_gone };

// Reads the body of a form route into the request; `keep_alive` is cleared when the connection
// cannot carry another request. A body over the limit or malformed is `refused` with its answer
// in `refusal`; a client that went away mid-body is not answered.
awaitable<BodyRead> read_form_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                   http::request_parser<http::string_body>& parser, AdminRequest& request,
                                   bool& keep_alive, Response& refusal) {
  if (parser.is_done()) co_return BodyRead::whole;
  if (parser.content_length() && *parser.content_length() > admin_body_limit) {
    keep_alive = false;
    refusal = body_too_large();
    co_return BodyRead::refused;
  }
  parser.body_limit(admin_body_limit);
  boost::system::error_code ec;
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
  if (ec == http::error::body_limit) {
    keep_alive = false;
    refusal = body_too_large();
    co_return BodyRead::refused;
  }
  // A socket error, or a client that went away or stopped sending: nobody to answer. What is
  // left is a body the parser refused (a malformed chunk and the like).
  const bool parser_fault = ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
                            ec != http::error::end_of_stream && ec != http::error::partial_message;
  if (ec && !parser_fault) co_return BodyRead::client_gone;
  if (ec) {
    keep_alive = false;
    refusal = body_unreadable(ec.message());
    co_return BodyRead::refused;
  }
  request.body = std::move(parser.get().body());
  co_return BodyRead::whole;
}

// Argon2 would hold one of the runtime's threads, which every signalling connection shares, for
// tens of milliseconds: routes that hash run on the blocking pool (how many hash at once is
// bounded by the state's hash slots).
awaitable<Response> run_route(AdminState& state, AdminRoute route, const AdminRequest& request) {
  if (!hashes_passwords(route)) co_return run_admin_route(state, route, request);
  co_return co_await core::run_blocking([&] { return run_admin_route(state, route, request); });
}

awaitable<bool> write_response(beast::tcp_stream& stream, Response response, unsigned version, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(response.status), version};
  for (auto& h : response.headers) res.insert(h.name, h.value);
  res.body() = std::move(response.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  boost::system::error_code ec;
  stream.expires_after(answer_write_limit);
  co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
  co_return !ec;
}

awaitable<void> serve_admin_connection(tcp::socket socket, std::shared_ptr<AdminState> state) {
  boost::system::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  const std::string client_ip = peer.address().to_string();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(core::http_head_limit);
    // The limit is applied once the route is known: an unknown path or a wrong content type is
    // answered as such whatever the body's size.
    parser.body_limit(boost::none);
    stream.expires_after(request_read_limit);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    const auto& head = parser.get();
    AdminRequest request{std::string(head.method_string()), std::string(head.target()), headers_of(head), {}, client_ip};
    bool keep_alive = head.keep_alive();
    const unsigned version = head.version();
    auto plan = plan_admin_request(request.method, request.target, request.headers);
    Response response;
    if (auto* answer = std::get_if<Response>(&plan)) {
      response = std::move(*answer);
    } else {
      const auto route = std::get<AdminRoute>(plan);
      auto body = BodyRead::whole;
      if (takes_form(route)) body = co_await read_form_body(stream, buffer, parser, request, keep_alive, response);
      if (body == BodyRead::client_gone) break;
      if (body == BodyRead::whole) response = co_await run_route(*state, route, request);
    }
    // A body left unread would be taken for the next request.
    if (!parser.is_done()) keep_alive = false;
    if (!co_await write_response(stream, with_panel_headers(std::move(response)), version, keep_alive) ||
        !keep_alive) {
      break;
    }
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

awaitable<core::Status> serve_admin_http(tcp::acceptor listener, std::shared_ptr<AdminState> state) {
  core::keep_descriptor_in_reserve();
  // Named before the co_await: see core/asio.hpp.
  std::function<void(tcp::socket)> handle = [state](tcp::socket socket) {
    auto strand = socket.get_executor();
    core::spawn_task(strand, "conexión del panel de administración", serve_admin_connection(std::move(socket), state));
  };
  co_return co_await core::accept_connections(listener, std::move(handle));
}

}  // namespace tervol::admin
