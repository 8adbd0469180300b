// The sending side of a "file" channel against the raw far end of an in-process channel pair,
// and both sides together over a pair, each way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_channel_support.hpp"
#include "remote/files/file_channel.hpp"

namespace tervol::remote::test {
namespace {

using namespace std::chrono_literals;

bool slot_open(const FileTransfers& files) {
  std::lock_guard lock(files.send_slot->mutex);
  return files.send_slot->queue.has_value();
}

struct Sending {
  explicit Sending(FileLimits limits = {}) {
    auto [made_log, made_files] = EventLog::make();
    log = made_log;
    files = made_files;
    register_file_channel(pair.first, files, limits);
    EXPECT_TRUE(wait_until([&] { return slot_open(files); }));
  }
  ~Sending() {
    pair.first->close();
    pair.control.wait_handlers_done();
  }
  bool send(const fs::path& path, std::optional<std::string> name = std::nullopt, bool delete_after = false) {
    return queue_file_send(*files.send_slot, FileSendRequest{path, std::move(name), delete_after});
  }

  TempFolder folder;
  rtc::LoopbackPair pair = rtc::make_loopback_pair("file");
  RawPeer peer{pair.second};
  std::shared_ptr<EventLog> log;
  FileTransfers files;
};

TEST(FileSender, NothingIsQueuedWithoutAChannel) {
  auto files = new_file_transfers(true, {});
  EXPECT_FALSE(queue_file_send(*files.send_slot, FileSendRequest{"/etc/hostname", std::nullopt, false}));
}

TEST(FileSender, SendsOfferPiecesAndDone) {
  Sending s;
  const std::string content = pattern_bytes(40'000);
  ASSERT_TRUE(s.send(s.folder.write("a:b.bin", content)));
  auto offer = s.peer.wait_answer(1, "offer");
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["name"], "a_b.bin");
  EXPECT_EQ((*offer)["size"], content.size());
  EXPECT_TRUE(s.peer.binaries().empty());  // nothing before "accept"
  s.peer.text({{"id", 1}, {"t", "accept"}});
  auto done = s.peer.wait_answer(1, "done");
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["sha256"], sha_hex(content));
  std::string joined;
  for (const auto& piece : s.peer.binaries()) {
    ASSERT_GE(piece.size(), 4u);
    EXPECT_LE(piece.size(), 4u + 16'384u);
    EXPECT_EQ(piece.substr(0, 4), std::string("\0\0\0\1", 4));
    joined += piece.substr(4);
  }
  EXPECT_EQ(joined, content);
  s.peer.text({{"id", 1}, {"t", "ok"}});
  ASSERT_TRUE(s.log->wait_ended(1));
  ASSERT_EQ(s.log->finished().size(), 1u);
  EXPECT_EQ(s.log->finished()[0].name, "a_b.bin");
  EXPECT_TRUE(s.log->finished()[0].sending);
  EXPECT_FALSE(s.log->finished()[0].saved_path);
}

// An upload's folder stays locked as in use until its file has been sent and deleted, so a start
// cleaning leftovers meanwhile leaves it alone.
TEST(FileSender, AnUploadFolderStaysInUseUntilItsFileIsSent) {
  Sending s;
  std::shared_ptr<const HeldLock> in_use;
  const fs::path folder = make_upload_folder(s.folder.path(), 42, &in_use);
  ASSERT_TRUE(queue_file_send(*s.files.send_slot,
                              FileSendRequest{folder / "informe.pdf", "informe.pdf", true, std::move(in_use)}));
  ASSERT_TRUE(s.peer.wait_answer(1, "offer"));
  EXPECT_EQ(remove_stale_upload_folders(s.folder.path()), 0u);
  EXPECT_TRUE(fs::exists(folder / "informe.pdf"));
  s.peer.text({{"id", 1}, {"t", "accept"}});
  ASSERT_TRUE(s.peer.wait_answer(1, "done"));
  s.peer.text({{"id", 1}, {"t", "ok"}});
  ASSERT_TRUE(s.log->wait_ended(1));
  EXPECT_EQ(s.log->finished().size(), 1u);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(FileSender, FailuresBeforeAndAfterTheOffer) {
  struct Row {
    const char* what;
    std::function<fs::path(const TempFolder&)> file;
    std::function<void(const RawPeer&)> answer;  // once the offer is there; null: no offer expected
    std::string error;
  };
  const std::string long_why(300, 'w');
  const Row rows[] = {
      {"a folder", [](const TempFolder& f) { fs::create_directory(f.path() / "carpeta"); return f.path() / "carpeta"; },
       nullptr, "no es un archivo (las carpetas no se pueden enviar; comprímela antes)"},
      {"a missing file", [](const TempFolder& f) { return f.path() / "no-existe"; }, nullptr,
       "no se puede leer el archivo: No such file or directory"},
      {"over the limit", [](const TempFolder& f) { return f.write("grande", std::string(2'097'153, 'g')); }, nullptr,
       "el archivo supera el máximo (2 MB)"},
      {"refused without a reason", [](const TempFolder& f) { return f.write("a", "x"); },
       [](const RawPeer& p) { p.text({{"id", 1}, {"t", "reject"}}); }, "rechazado"},
      {"refused with a long reason", [](const TempFolder& f) { return f.write("a", "x"); },
       [&](const RawPeer& p) { p.text({{"id", 1}, {"t", "reject"}, {"why", long_why}}); }, long_why.substr(0, 200)},
      {"unanswered", [](const TempFolder& f) { return f.write("a", "x"); }, [](const RawPeer&) {},
       "el otro equipo no respondió"},
      {"damaged on arrival", [](const TempFolder& f) { return f.write("a", "x"); },
       [](const RawPeer& p) {
         p.text({{"id", 1}, {"t", "accept"}});
         p.wait_answer(1, "done");
         p.text({{"id", 1}, {"t", "err"}, {"why", "el archivo llegó incompleto o dañado"}});
       },
       "el archivo llegó incompleto o dañado"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FileLimits limits;
    limits.offer_answer = 300ms;
    limits.max_bytes = 2'097'152;
    Sending s(limits);
    ASSERT_TRUE(s.send(row.file(s.folder)));
    if (row.answer) {
      ASSERT_TRUE(s.peer.wait_answer(1, "offer"));
      row.answer(s.peer);
    }
    ASSERT_TRUE(s.log->wait_ended(1));
    ASSERT_EQ(s.log->failures().size(), 1u);
    EXPECT_EQ(s.log->failures()[0].error, row.error);
    EXPECT_TRUE(s.log->failures()[0].sending);
    if (!row.answer) {
      EXPECT_TRUE(s.peer.texts().empty());
    }
  }
}

TEST(FileSender, AFileAtTheLimitIsOfferedAndUploadsAreDeletedWithTheirFolder) {
  FileLimits limits;
  limits.max_bytes = 10;
  Sending s(limits);
  fs::create_directory(s.folder.path() / "subida");
  const fs::path path = s.folder.path() / "subida" / "diez.txt";
  std::ofstream(path) << "0123456789";
  ASSERT_TRUE(s.send(path, "diez.txt", /*delete_after=*/true));
  ASSERT_TRUE(s.peer.wait_answer(1, "offer"));
  s.peer.text({{"id", 1}, {"t", "reject"}, {"why", "no"}});
  ASSERT_TRUE(s.log->wait_ended(1));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(s.folder.path() / "subida"));
}

TEST(FileSender, AClosedChannelEndsTheWaitAtOnceAndTheQueuedFilesBehindIt) {
  FileLimits limits;
  limits.offer_answer = 600s;  // far beyond the test's own wait
  Sending s(limits);
  const fs::path path = s.folder.write("a", "x");
  ASSERT_TRUE(s.send(path));
  ASSERT_TRUE(s.send(path));
  ASSERT_TRUE(s.send(path));
  ASSERT_TRUE(s.peer.wait_answer(1, "offer"));
  s.pair.control.close();
  ASSERT_TRUE(s.log->wait_ended(3));
  for (const auto& f : s.log->failures()) EXPECT_EQ(f.error, "se perdió la conexión");
  EXPECT_EQ(s.log->failures().size(), 3u);
  EXPECT_FALSE(slot_open(s.files));
  EXPECT_FALSE(s.send(path));
}

TEST(FileSender, AnOldChannelClosingLeavesTheNewChannelsQueue) {
  auto [log, files] = EventLog::make();
  auto old_pair = rtc::make_loopback_pair("file");
  register_file_channel(old_pair.first, files);
  ASSERT_TRUE(wait_until([&] { return slot_open(files); }));
  auto new_pair = rtc::make_loopback_pair("file", /*open=*/false);
  register_file_channel(new_pair.first, files);
  RawPeer new_peer(new_pair.second);
  new_pair.control.open();
  ASSERT_TRUE(new_pair.control.wait_handlers_done());
  old_pair.control.close();
  ASSERT_TRUE(old_pair.control.wait_handlers_done());
  EXPECT_TRUE(slot_open(files));
  TempFolder folder;
  ASSERT_TRUE(queue_file_send(*files.send_slot, FileSendRequest{folder.write("a", "x"), std::nullopt, false}));
  EXPECT_TRUE(new_peer.wait_answer(1, "offer"));
  new_pair.control.close();
  new_pair.control.wait_handlers_done();
}

// Both sides registered on one pair, as host and controller are.
struct BothSides {
  BothSides() {
    auto [a_log, a_files] = EventLog::make();
    auto [b_log, b_files] = EventLog::make();
    controller_log = a_log;
    host_log = b_log;
    controller = a_files;
    host = b_files;
    FileLimits to_controller;
    to_controller.downloads = controller_folder.path();
    FileLimits to_host;
    to_host.downloads = host_folder.path();
    register_file_channel(pair.first, controller, to_controller);
    register_file_channel(pair.second, host, to_host);
    EXPECT_TRUE(wait_until([&] { return slot_open(controller) && slot_open(host); }));
  }
  ~BothSides() {
    pair.control.close();
    pair.control.wait_handlers_done();
  }
  TempFolder originals, controller_folder, host_folder;
  rtc::LoopbackPair pair = rtc::make_loopback_pair("file");
  std::shared_ptr<EventLog> controller_log, host_log;
  FileTransfers controller, host;
};

TEST(FileChannel, FilesCrossBothWaysIntact) {
  const std::size_t sizes[] = {0, 1, 16'383, 16'384, 16'385, 1'500'000};
  BothSides b;
  struct Way {
    const char* what;
    FileTransfers* from;
    std::shared_ptr<EventLog> from_log, to_log;
    const TempFolder* to_folder;
  };
  const Way ways[] = {{"controller to host", &b.controller, b.controller_log, b.host_log, &b.host_folder},
                      {"host to controller", &b.host, b.host_log, b.controller_log, &b.controller_folder}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    std::vector<std::string> contents;
    for (const std::size_t size : sizes) {
      contents.push_back(pattern_bytes(size, static_cast<unsigned>(size)));
      const std::string name = std::string(way.what) + " " + std::to_string(size) + ".bin";
      ASSERT_TRUE(queue_file_send(*way.from->send_slot,
                                  FileSendRequest{b.originals.write(name, contents.back()), std::nullopt, false}));
    }
    ASSERT_TRUE(wait_until([&] { return way.from_log->ended(true) == std::size(sizes); }, 60s));
    ASSERT_TRUE(wait_until([&] { return way.to_log->ended(false) == std::size(sizes); }, 60s));
    EXPECT_TRUE(way.from_log->failures().empty());
    EXPECT_TRUE(way.to_log->failures().empty());
    std::vector<file_event::Finished> received;
    for (const auto& f : way.to_log->finished()) {
      if (!f.sending) received.push_back(f);
    }
    ASSERT_EQ(received.size(), std::size(sizes));
    for (std::size_t i = 0; i < received.size(); ++i) {
      ASSERT_TRUE(received[i].saved_path);
      EXPECT_EQ(received[i].saved_path->parent_path(), way.to_folder->path());
      EXPECT_EQ(sha_hex(read_file(*received[i].saved_path)), sha_hex(contents[i])) << sizes[i];
    }
    for (const auto& name : way.to_folder->names()) EXPECT_FALSE(name.ends_with(".part")) << name;
  }
}

TEST(FileChannel, NumbersAreIndependentInEachDirection) {
  BothSides b;
  const std::string content = pattern_bytes(100'000);
  for (int i = 0; i < 2; ++i) {
    // Same announced name, each from a file of its own.
    const std::string n = std::to_string(i);
    ASSERT_TRUE(queue_file_send(*b.controller.send_slot,
                                FileSendRequest{b.originals.write("c" + n, content), "c.bin", false}));
    ASSERT_TRUE(queue_file_send(*b.host.send_slot,
                                FileSendRequest{b.originals.write("h" + n, content), "h.bin", false}));
  }
  ASSERT_TRUE(b.controller_log->wait_ended(4, 60s));
  ASSERT_TRUE(b.host_log->wait_ended(4, 60s));
  EXPECT_TRUE(b.controller_log->failures().empty());
  EXPECT_TRUE(b.host_log->failures().empty());
  EXPECT_EQ(b.host_folder.names(), (std::vector<std::string>{"c (1).bin", "c.bin"}));
  EXPECT_EQ(b.controller_folder.names(), (std::vector<std::string>{"h (1).bin", "h.bin"}));
}

}  // namespace
}  // namespace tervol::remote::test
