// The host's "input" channel: one message (a JSON array of events, key names included) injected
// onto a backend that answers like a small keyboard layout and refuses now and then.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "remote/input/control.hpp"
#include "remote/input/injector.hpp"
#include "remote/input/keys.hpp"

namespace {

using namespace tervol;

// Letters sit on the layout (capitals with Shift); every seventh keysym and every fifth batch
// are refused, so the failure paths run too.
class SmallLayoutBackend final : public remote::InputBackend {
 public:
  core::Result<remote::ScreenRect> primary_screen() override { return remote::ScreenRect{0, 0, 1920, 1080}; }
  core::Status move_pointer(std::int32_t, std::int32_t) override { return {}; }
  core::Status button(std::uint32_t b, bool) override { return refuse_if(b == 2); }
  core::Status wheel(remote::WheelAxis, std::int32_t notches) override { return refuse_if(notches > 50); }
  std::optional<remote::CharKey> find_character(char32_t c) override {
    if (c >= U'a' && c <= U'z') return remote::CharKey{static_cast<std::uint32_t>(c), false, 38};
    if (c >= U'A' && c <= U'Z') return remote::CharKey{static_cast<std::uint32_t>(c + 32), true, 38};
    return std::nullopt;
  }
  core::Status key(std::uint32_t keysym, bool) override { return refuse_if(keysym % 7 == 0); }
  core::Status type_character(char32_t c) override { return refuse_if(c % 7 == 0); }
  std::optional<remote::LateRefusal> end_batch() override {
    if (++batches_ % 5 != 0) return std::nullopt;
    return remote::LateRefusal{remote::QueuedRequest::pointer_move, core::Error("rechazado")};
  }

 private:
  static core::Status refuse_if(bool refused) {
    if (refused) return core::Error("rechazado");
    return {};
  }
  std::uint32_t batches_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  remote::ControlLog log([](std::string_view) {});
  remote::InjectorSlot slot;
  slot.injector = std::make_unique<remote::Injector>(std::make_unique<SmallLayoutBackend>(),
                                                     [](std::string_view) {});
  const std::atomic<bool> allowed{true};
  // A desktop whose second monitor lies left of and above the first.
  remote::handle_input_message(slot, text, allowed,
                               [] { return std::optional<remote::ScreenRect>({-1280, -200, 1280, 1024}); }, log);
  remote::apply_input_message(*slot.injector, text, std::nullopt, log);
  remote::release_injector(slot);

  (void)remote::named_key_keysym(text);
  (void)remote::single_character(text);
  return 0;
}
