// The environment readers, over any bytes a variable may hold: text, switches, numbers and blanks.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/env.hpp"
#include "app/seal.hpp"
#include "core/parse.hpp"
#include "core/utf8.hpp"

namespace {

constexpr std::size_t max_value = 4096;

// One variable in storage of its own that stays put: putenv keeps the pointer, and setenv would
// keep a copy of every value ever set for the rest of the run.
struct Variable {
  const char* name;
  std::array<char, max_value + 64> entry{};

  void set(std::string_view value) {
    const std::size_t name_size = std::strlen(name);
    std::memcpy(entry.data(), name, name_size);
    entry[name_size] = '=';
    const std::size_t n = std::min(value.size(), max_value);
    std::memcpy(entry.data() + name_size + 1, value.data(), n);
    entry[name_size + 1 + n] = '\0';  // the value ends at its first NUL, as in any environment
    putenv(entry.data());
  }
};

std::array<Variable, 4> variables = {{{"TERVOL_FPS"}, {"TERVOL_NOFILES"}, {"RD_DESCARGAS"}, {"RD_SERVER"}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervol;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)core::parse_unsigned(text, UINT64_MAX);
  (void)core::parse_unsigned<std::uint16_t>(text);
  if (core::valid_utf8(text)) {
    const auto trimmed = core::trim_white(text);
    if (trimmed.size() > text.size() || core::is_blank(text) != trimmed.empty()) std::abort();
  }
  for (auto& variable : variables) variable.set(text);
  (void)app::env_switch("TERVOL_NOFILES");
  (void)app::env_nonblank("RD_DESCARGAS");
  (void)app::env_unsigned<std::uint32_t>("TERVOL_FPS", 15);
  (void)app::env_text("RD_SERVER");
  (void)app::env_is_set("RD_SERVER");
  (void)app::default_server_url();
  return 0;
}
