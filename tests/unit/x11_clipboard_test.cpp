// The X11 clipboard facility against a real X server (Xvfb), with xclip as the other client and
// tests/programs/x11_clip_owner.cpp as an owner that misbehaves.

#include "platform/x11/x11_clipboard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/asio.hpp"
#include "fakes/loopback_channel.hpp"
#include "remote/clipboard/clip_chunk.hpp"
#include "remote/clipboard/clip_watch.hpp"
#include "remote/clipboard/png_codec.hpp"
#include "support/child_process.hpp"
#include "support/command_output.hpp"
#include "support/png_samples.hpp"
#include "support/xvfb.hpp"

namespace tervol {
namespace {

using namespace std::chrono_literals;
using remote::ClipImage;
using testing_support::ChildProcess;

std::filesystem::path build_tests_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

ClipImage noise(std::uint32_t w, std::uint32_t h) {
  ClipImage image{w, h, {}};
  image.rgba.resize(std::size_t{w} * h * 4);
  std::uint32_t x = 2463534242u;
  for (auto& byte : image.rgba) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<char>(x);
  }
  return image;
}

class X11ClipboardTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new test::XvfbServer("640x480", {}); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (!xvfb_ || xvfb_->display().empty()) GTEST_SKIP() << "Xvfb is not available";
    if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed";
    clipboard_ = platform::x11::make_x11_clipboard(xvfb_->display(), {300ms, 5000ms});
  }

  void TearDown() override {
    owners_.clear();
    for (const auto& file : files_) std::filesystem::remove(file);
  }

  std::string display_env() const { return "DISPLAY=" + xvfb_->display(); }

  // What another client gets when it asks for `target`; nothing when the owner refuses or does
  // not answer within `limit`.
  std::optional<std::string> xclip_out(const std::string& target, std::chrono::milliseconds limit = 20s) {
    return test::command_output({"xclip", "-selection", "clipboard", "-o", "-t", target}, {display_env()}, limit);
  }

  // xclip becomes the owner of `bytes` as `target` (it serves them until another owner comes);
  // returns once another client can read them.
  void xclip_in(const std::string& bytes, const std::string& target) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("tervol-clip-" + std::to_string(getpid()) + "-" + std::to_string(files_.size()));
    std::ofstream(file, std::ios::binary) << bytes;
    files_.push_back(file);
    owners_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/xclip", "-selection", "clipboard", "-quiet", "-t", target, "-i",
                                 file.string()},
        std::vector<std::string>{display_env()}, -1, /*quiet_stderr=*/true));
    // Each look bounded: until xclip owns the selection, a silent owner may still hold it.
    ASSERT_TRUE(eventually([&] { return xclip_out(target, 2s) == bytes; }));
  }

  std::unique_ptr<ChildProcess> misbehaving_owner(const std::string& mode) {
    auto owner = std::make_unique<ChildProcess>(
        std::vector<std::string>{(build_tests_dir() / "x11_clip_owner").string(), mode},
        std::vector<std::string>{display_env()});
    EXPECT_EQ(owner->read_line(15s), "ready");
    return owner;
  }

  static test::XvfbServer* xvfb_;
  std::shared_ptr<remote::Clipboard> clipboard_;
  std::vector<std::unique_ptr<ChildProcess>> owners_;
  std::vector<std::filesystem::path> files_;
};

test::XvfbServer* X11ClipboardTest::xvfb_ = nullptr;

TEST_F(X11ClipboardTest, OurTextIsServedInEveryTextTarget) {
  const std::string text = "ñ€日本 hola";
  ASSERT_TRUE(clipboard_->write_text(text));
  EXPECT_EQ(xclip_out("TARGETS"), "TARGETS\nUTF8_STRING\nSTRING\nTEXT\ntext/plain;charset=utf-8\n");
  EXPECT_EQ(xclip_out("UTF8_STRING"), text);
  EXPECT_EQ(xclip_out("TEXT"), text);
  EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), text);
  EXPECT_EQ(xclip_out("STRING"), "\xF1??? hola");
  EXPECT_EQ(xclip_out("image/png"), std::nullopt);
  // Our own copy, without asking the X server.
  EXPECT_EQ(clipboard_->read_text(), text);
  EXPECT_EQ(clipboard_->read_image(), std::nullopt);
}

TEST_F(X11ClipboardTest, LargeTextGoesOutByIncr) {
  std::string text;
  while (text.size() < 3 * 1024 * 1024) text += "línea de texto " + std::to_string(text.size()) + "\n";
  ASSERT_TRUE(clipboard_->write_text(text));
  EXPECT_EQ(xclip_out("UTF8_STRING"), text);
}

TEST_F(X11ClipboardTest, ReadsTextThatOthersOwn) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string target;
    std::optional<std::string> read;
  };
  std::string large(1024 * 1024 + 1, 'z');  // more than xclip puts in one property: INCR
  large[5] = '\n';
  const Row rows[] = {
      {"UTF-8", "ñ€日本", "UTF8_STRING", "ñ€日本"},
      {"ISO 8859-1", "\xF1 caf\xE9", "STRING", "ñ café"},
      {"a large text by INCR", large, "UTF8_STRING", large},
      {"invalid UTF-8", "ab\xC3(", "UTF8_STRING", std::nullopt},
      {"an image is no text", "\x89PNG\r\n\x1a\n", "image/png", std::nullopt},
  };
  for (const auto& row : rows) {
    xclip_in(row.bytes, row.target);
    EXPECT_EQ(clipboard_->read_text(), row.read) << row.name;
  }
}

TEST_F(X11ClipboardTest, ImagesBothWays) {
  // Ours, served as PNG, a large one by INCR.
  for (const auto& image : {noise(40, 30), noise(900, 850)}) {
    ASSERT_TRUE(clipboard_->write_image(image));
    EXPECT_EQ(xclip_out("TARGETS"), "TARGETS\nimage/png\n");
    auto png = xclip_out("image/png");
    ASSERT_TRUE(png);
    EXPECT_EQ(remote::png_decode_rgba(*png), image) << image.width;
    EXPECT_EQ(clipboard_->read_image(), image);
    EXPECT_EQ(clipboard_->read_text(), std::nullopt);
  }
  // Another client's, about 3 MB of PNG.
  const ClipImage theirs = noise(870, 870);
  const std::string png = test::simple_png(theirs.width, theirs.height, PNG_FORMAT_RGBA, theirs.rgba.data());
  ASSERT_GT(png.size(), 3'000'000u);
  xclip_in(png, "image/png");
  EXPECT_EQ(clipboard_->read_image(), theirs);
  EXPECT_EQ(clipboard_->read_text(), std::nullopt);

  // One over 16,000,000 pixels is not taken.
  xclip_in(test::flat_grey_png(5000, 4000), "image/png");
  EXPECT_EQ(clipboard_->read_image(), std::nullopt);
}

TEST_F(X11ClipboardTest, AnotherOwnerReplacesOurCopy) {
  ASSERT_TRUE(clipboard_->write_text("nuestro"));
  xclip_in("suyo", "UTF8_STRING");
  EXPECT_EQ(clipboard_->read_text(), "suyo");
  ASSERT_TRUE(clipboard_->write_text("nuestro otra vez"));
  EXPECT_EQ(xclip_out("UTF8_STRING"), "nuestro otra vez");
}

TEST_F(X11ClipboardTest, TheTypeThatComesBackIsChecked) {
  auto owner = misbehaving_owner("mislabelled");
  EXPECT_EQ(clipboard_->read_text(), std::nullopt);
  EXPECT_EQ(owner->read_line(5s), "request TARGETS");
  EXPECT_EQ(owner->read_line(5s), "request UTF8_STRING");
  EXPECT_EQ(clipboard_->read_image(), std::nullopt);
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersCountsAsEmpty) {
  auto owner = misbehaving_owner("silent");
  EXPECT_EQ(clipboard_->read_text(), std::nullopt);
  EXPECT_EQ(owner->read_line(5s), "request TARGETS");
  EXPECT_EQ(clipboard_->read_image(), std::nullopt);
  xclip_in("después", "UTF8_STRING");
  EXPECT_EQ(clipboard_->read_text(), "después");
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersDoesNotStallTheWatcher) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  auto pair = rtc::make_loopback_pair("clip");
  const std::string expected = remote::clip_chunk_text({1, 0, 1, "después"});
  std::atomic<bool> arrived{false};
  pair.second->on_message([&](const rtc::ChannelMessage& m) {
    if (m.data == expected) arrived = true;
  });
  auto owner = misbehaving_owner("silent");
  remote::ClipWatch watch{pair.first,
                          std::make_shared<remote::ClipboardHandle>(clipboard_),
                          std::make_shared<std::atomic<bool>>(true),
                          std::make_shared<remote::ClipFingerprint>(0),
                          nullptr,
                          true,
                          20ms,
                          false};
  asio::co_spawn(io, remote::watch_clipboard_text(watch), asio::detached);
  // Two polls asked the silent owner: the first one's read ended without an answer.
  EXPECT_EQ(owner->read_line(10s), "request TARGETS");
  EXPECT_EQ(owner->read_line(10s), "request TARGETS");
  xclip_in("después", "UTF8_STRING");
  EXPECT_TRUE(eventually([&] { return arrived.load(); }));
  pair.first->close();
  work.reset();
  runner.join();
}

}  // namespace
}  // namespace tervol
