// Reading and writing the clipboard through the exchange's limits, over a fake clipboard.

#include "remote/clipboard/clip_access.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/crypto.hpp"
#include "fakes/fake_clipboard.hpp"
#include "remote/clipboard/png_codec.hpp"
#include "support/png_samples.hpp"

namespace tervol::remote {
namespace {

using test::FakeClipboard;

struct Fixture {
  std::shared_ptr<FakeClipboard> fake = std::make_shared<FakeClipboard>();
  ClipboardHandle handle{fake};
};

ClipImage small_image() { return ClipImage{3, 2, std::string("abcdefghijklmnopqrstuvwx")}; }

TEST(ClipAccess, ImagesOnlyFromAClipboardWithoutText) {
  struct Row {
    const char* name;
    FakeClipboard::Content content;
    bool image;
  };
  const Row rows[] = {
      {"an image", small_image(), true},
      {"text", std::string("hola"), false},
      {"empty text", std::string(), false},
      {"nothing", std::monostate{}, false},
      {"no width", ClipImage{0, 2, {}}, false},
      {"no height", ClipImage{2, 0, {}}, false},
      {"too few bytes", ClipImage{3, 2, std::string(23, 'x')}, false},
      {"too many bytes", ClipImage{3, 2, std::string(25, 'x')}, false},
  };
  for (const auto& row : rows) {
    Fixture f;
    f.fake->set(row.content);
    EXPECT_EQ(read_clipboard_image(f.handle).has_value(), row.image) << row.name;
  }
}

TEST(ClipAccess, ReceivedImageIsWrittenWithItsFingerprint) {
  const ClipImage image = small_image();
  const std::string payload = core::base64_encode(*png_encode_rgba(image));

  Fixture plain;
  ClipFingerprint fingerprint{0};
  write_clipboard_image(plain.handle, payload, fingerprint);
  EXPECT_EQ(plain.fake->image(), image);
  EXPECT_EQ(fingerprint.load(), image_fingerprint(image));

  // The clipboard's own version, as read back, is what the watcher will see.
  Fixture altering;
  altering.fake->alter_read_back(true);
  write_clipboard_image(altering.handle, payload, fingerprint);
  auto back = altering.fake->read_image();
  ASSERT_TRUE(back);
  EXPECT_NE(*back, image);
  EXPECT_EQ(fingerprint.load(), image_fingerprint(*back));

  // A refused write keeps the fingerprint of the decoded image.
  Fixture refusing;
  refusing.fake->fail_writes(true);
  fingerprint.store(0);
  write_clipboard_image(refusing.handle, payload, fingerprint);
  EXPECT_EQ(refusing.fake->content(), FakeClipboard::Content{});
  EXPECT_EQ(fingerprint.load(), image_fingerprint(image));
}

TEST(ClipAccess, ReceivedImagesRefused) {
  const std::string good = core::base64_encode(*png_encode_rgba(small_image()));
  std::string oversized = "\x89PNG\r\n\x1a\n";
  oversized.resize(clip_max_png_bytes + 1, 'x');
  struct Row {
    const char* name;
    std::string payload;
  };
  const Row rows[] = {
      {"Base64 with bits left over", good.substr(0, good.size() - 4) + "QR=="},
      {"Base64 without padding", good.substr(0, good.size() - 2)},
      {"Base64 with a line break", good.substr(0, 8) + "\n" + good.substr(8)},
      {"not a PNG", core::base64_encode("GIF89a and more")},
      {"a PNG wider than 16384", core::base64_encode(test::flat_grey_png(20000, 10))},
      {"a PNG of 20,000,000 pixels", core::base64_encode(test::flat_grey_png(5000, 4000))},
      {"more than 20,971,520 bytes", core::base64_encode(oversized)},
      {"empty", ""},
  };
  for (const auto& row : rows) {
    Fixture f;
    ClipFingerprint fingerprint{42};
    write_clipboard_image(f.handle, row.payload, fingerprint);
    EXPECT_EQ(f.fake->writes(), 0u) << row.name;
    EXPECT_EQ(fingerprint.load(), 42u) << row.name;
  }
}

TEST(ClipAccess, EncodePng) {
  EXPECT_FALSE(encode_png(ClipImage{3, 2, std::string(23, 'x')}));
  auto png = encode_png(small_image());
  ASSERT_TRUE(png);
  EXPECT_EQ(png_decode_rgba(*png), small_image());
}

}  // namespace
}  // namespace tervol::remote
