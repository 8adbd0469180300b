#include "core/console.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

namespace {

using tervol::core::escape_control;
using tervol::core::print_err;
using tervol::core::print_out;

TEST(Console, EscapeControl) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text 123 !?", "plain text 123 !?"},
      {"back\\slash", "back\\slash"},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"col\tcol", "col\\tcol"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x07\x08\x0b\x0c\x1f", "\\x07\\x08\\x0b\\x0c\\x1f"},
      {"del\x7f", "del\\x7f"},
      {"\xC2\x85next", "\\u{85}next"},           // NEL
      {"\xC2\x9B" "31m", "\\u{9b}31m"},            // CSI
      {"\xC2\x80\xC2\x9F", "\\u{80}\\u{9f}"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC2\xA0", "\xC2\xA0"},                  // U+00A0 is printable
      {"bad\xFFyte", "bad\\xffyte"},
      {"\xC3", "\\xc3"},                         // truncated sequence
      {"\xC0\xAF", "\\xc0\\xaf"},                // overlong
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},       // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_control(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(Console, PrintsWholeLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(fds[1], STDOUT_FILENO);
  print_out("hola");
  print_out("");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fds[1]);
  char buf[64];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "hola\n\n");
}

TEST(Console, ClosedDescriptorIsDropped) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    const int saved = ::dup(fd);
    ASSERT_GE(saved, 0);
    ::close(fd);
    if (fd == STDOUT_FILENO) {
      print_out("into the void");
    } else {
      print_err("into the void");
    }
    ASSERT_EQ(::dup2(saved, fd), fd);
    ::close(saved);
  }
}

}  // namespace
