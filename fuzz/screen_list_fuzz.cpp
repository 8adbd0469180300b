// The "screens" channel's messages: the list a controller reads and the choice a host reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "remote/screens/screen_choice.hpp"
#include "remote/screens/screen_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervol::remote;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_screen_choice(text);
  const auto value = tervol::core::parse_json(text);
  if (!value) return 0;
  if (auto list = parse_screen_list_message(*value)) {
    if (list->screens.size() > max_parsed_screens) std::abort();
    // What the controller keeps must survive being listed again.
    (void)tervol::core::to_compact(screen_list_message(list->screens, !list->selected,
                                                       static_cast<std::int64_t>(list->selected.value_or(0))));
  }
  return 0;
}
