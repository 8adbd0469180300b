#include "remote/frame_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace tervol::remote {

struct FrameQueue::Impl {
  explicit Impl(asio::any_io_executor executor) : channel(std::move(executor), capacity) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, JpegBytes)> channel;
};

FrameQueue::FrameQueue(asio::any_io_executor executor) : impl_(std::make_unique<Impl>(std::move(executor))) {}

FrameQueue::~FrameQueue() = default;

bool FrameQueue::try_put(JpegBytes jpeg) {
  return impl_->channel.try_send(boost::system::error_code{}, std::move(jpeg));
}

void FrameQueue::close() { impl_->channel.close(); }

bool FrameQueue::is_open() const { return impl_->channel.is_open(); }

awaitable<std::optional<JpegBytes>> FrameQueue::take() {
  auto [ec, jpeg] = co_await impl_->channel.async_receive(asio::as_tuple(use_awaitable));
  if (ec) co_return std::nullopt;
  co_return std::optional<JpegBytes>(std::move(jpeg));
}

std::optional<JpegBytes> FrameQueue::try_take() {
  std::optional<JpegBytes> out;
  impl_->channel.try_receive([&](boost::system::error_code ec, JpegBytes jpeg) {
    if (!ec) out = std::move(jpeg);
  });
  return out;
}

}  // namespace tervol::remote
