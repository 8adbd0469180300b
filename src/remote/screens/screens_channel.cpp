#include "remote/screens/screens_channel.hpp"

#include <utility>

#include "core/async.hpp"
#include "core/console.hpp"
#include "core/json.hpp"
#include "remote/screens/screen_choice.hpp"

namespace tervol::remote {

namespace {

void send_list(rtc::DataChannel& channel, const core::Json& list) {
  (void)channel.send_text(core::to_compact(list));  // a failed send is not retried
}

}  // namespace

awaitable<void> send_screen_list_on_open(rtc::DataChannelPtr channel,
                                         std::shared_ptr<ScreenSelection> selection,
                                         std::chrono::steady_clock::duration poll) {
  // Named before the co_await: it copies `selection` (see core/asio.hpp).
  auto refresh = [selection] { refresh_screens(*selection); };
  co_await core::run_blocking(refresh);
  core::Json last = build_screen_list_message(*selection);
  send_list(*channel, last);

  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(poll);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec || channel->ready_state() != rtc::ReadyState::open) co_return;
    co_await core::run_blocking(refresh);
    core::Json now = build_screen_list_message(*selection);
    if (now == last) continue;
    send_list(*channel, now);
    last = std::move(now);
  }
}

void register_screens_channel(const rtc::DataChannelPtr& channel,
                              std::shared_ptr<ScreenSelection> selection,
                              asio::any_io_executor executor,
                              std::chrono::steady_clock::duration poll,
                              core::TaskFailure end_session) {
  // The handlers hold the channel; the stack releases them once it has closed.
  channel->on_open([channel, selection, executor, poll, end_session = std::move(end_session)] {
    core::spawn_task(executor, "lista de pantallas", send_screen_list_on_open(channel, selection, poll),
                     end_session);
  });
  channel->on_message([channel, selection](rtc::ChannelMessage message) {
    auto outcome = handle_screen_choice(*selection, message.data);
    if (outcome.log_line) core::print_out(*outcome.log_line);
    if (outcome.reply) send_list(*channel, *outcome.reply);
  });
}

}  // namespace tervol::remote
