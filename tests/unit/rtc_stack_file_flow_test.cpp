// A large file from one own-stack peer to another onto a disk slower than the network: the
// receiver's queue fills, the channel pauses and the sender is held back, and the file arrives
// intact with the session up throughout.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <thread>

#include "channel_pause_probe.hpp"
#include "file_channel_support.hpp"
#include "remote/files/file_channel.hpp"
#include "rtc_stack_peer_support.hpp"

namespace tervol::remote::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool flow_under_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool flow_under_sanitizer = true;
#else
constexpr bool flow_under_sanitizer = false;
#endif
#else
constexpr bool flow_under_sanitizer = false;
#endif

// The disk takes well under half of what this path carries (about 40 MB/s in a release build),
// so a receiver that could not hold its sender back would fall some 100 MiB behind. The
// sanitizer builds move data several times slower: a smaller file onto a slower disk.
constexpr std::uint64_t flow_file_bytes = (flow_under_sanitizer ? 32ull : 200ull) * 1024 * 1024;
constexpr double flow_disk_bytes_per_second = flow_under_sanitizer ? 4e6 : 16e6;

// A disk that writes at a fixed rate: each write waits until the bytes so far are due.
class SlowDisk {
 public:
  void write(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (written_ == 0) start_ = now;
    written_ += bytes;
    const auto due = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(static_cast<double>(written_) / flow_disk_bytes_per_second));
    if (due > now) std::this_thread::sleep_until(due);
  }

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_;
  std::uint64_t written_ = 0;
};

// Writes `size` bytes of a pattern to `path`; their SHA-256 in hex.
std::string write_flow_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  core::Sha256 digest;
  constexpr std::size_t piece = 1024 * 1024;
  for (std::uint64_t at = 0; at < size; at += piece) {
    const std::string bytes = pattern_bytes(std::min<std::uint64_t>(piece, size - at), static_cast<unsigned>(at / piece));
    digest.update(bytes);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const auto hash = digest.finish();
  return core::hex_lower(std::span<const std::uint8_t>(hash));
}

std::string hash_flow_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  core::Sha256 digest;
  std::string buffer(1024 * 1024, '\0');
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  const auto hash = digest.finish();
  return core::hex_lower(std::span<const std::uint8_t>(hash));
}

bool flow_slot_open(const FileTransfers& files) {
  std::lock_guard lock(files.send_slot->mutex);
  return files.send_slot->queue.has_value();
}

TEST(RtcStackFileFlow, AFileOntoASlowDiskArrivesIntactAndTheSessionStaysUp) {
  using namespace std::chrono_literals;
  TempFolder originals, downloads;
  const fs::path original = originals.path() / "grande.bin";
  const std::string expected = write_flow_file(original, flow_file_bytes);

  auto offerer = rtc_stack::peer_test_side();
  auto answerer = rtc_stack::peer_test_side();
  ASSERT_TRUE(offerer.pc && answerer.pc);
  auto created = offerer.pc->create_data_channel("file", true);
  ASSERT_TRUE(created.ok());
  auto [sender_log, sender_files] = EventLog::make();
  register_file_channel(created.value(), sender_files);
  ASSERT_TRUE(rtc_stack::peer_test_negotiate(offerer, answerer));
  ASSERT_TRUE(offerer.reaches(rtc::PeerState::connected));
  ASSERT_TRUE(answerer.reaches(rtc::PeerState::connected));
  auto arrived = answerer.channels->pop();
  ASSERT_TRUE(arrived);

  auto probe = rtc::test::ChannelPauseProbe::wrap(*arrived);
  auto disk = std::make_shared<SlowDisk>();
  auto [receiver_log, receiver_files] = EventLog::make();
  FileLimits limits;
  limits.downloads = downloads.path();
  limits.before_write = [disk](std::size_t bytes) { disk->write(bytes); };
  register_file_channel(probe, receiver_files, limits);
  ASSERT_TRUE(wait_until([&] { return flow_slot_open(sender_files); }));

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(queue_file_send(*sender_files.send_slot, FileSendRequest{.path = original}));
  ASSERT_TRUE(receiver_log->wait_ended(1, 100s));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(sender_log->wait_ended(1, 10s));
  std::cout << "[ flow     ] " << flow_file_bytes / (1024 * 1024) << " MiB in " << took.count() << " s: "
            << static_cast<double>(flow_file_bytes) / took.count() / 1e6 << " MB/s, " << probe->pauses()
            << " pauses\n";

  EXPECT_TRUE(sender_log->failures().empty());
  ASSERT_TRUE(receiver_log->failures().empty());
  const auto finished = receiver_log->finished();
  ASSERT_EQ(finished.size(), 1u);
  ASSERT_TRUE(finished[0].saved_path);
  EXPECT_EQ(hash_flow_file(*finished[0].saved_path), expected);
  // The disk was the slower end: the queue filled, and no message came after a pause.
  EXPECT_GT(probe->pauses(), 0u);
  EXPECT_EQ(probe->late(), 0u);
  // The session never ended: no state after connected, the channel still open.
  EXPECT_FALSE(offerer.states->pop(0ms));
  EXPECT_FALSE(answerer.states->pop(0ms));
  EXPECT_EQ(probe->ready_state(), rtc::ReadyState::open);
  EXPECT_TRUE(rtc_stack::peer_test_close(*offerer.pc));
  EXPECT_TRUE(rtc_stack::peer_test_close(*answerer.pc));
}

}  // namespace
}  // namespace tervol::remote::test
