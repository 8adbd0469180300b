#include "platform/x11/x11_screen_source.hpp"

#include "platform/x11/x11_grabber.hpp"
#include "platform/x11/x11_monitors.hpp"

namespace tervol::platform::x11 {

namespace {

class X11ScreenSource final : public remote::ScreenSource {
 public:
  explicit X11ScreenSource(std::string display_name) : display_name_(std::move(display_name)) {}

  core::Result<std::vector<remote::MonitorInfo>> list_monitors() override {
    auto display = open_display(display_name_, {XExtension::randr});
    if (!display) return display.error();
    return list_x11_monitors(display->get());
  }

  core::Result<std::unique_ptr<remote::ScreenGrabber>> open_grabber() override {
    return open_x11_grabber(display_name_);
  }

 private:
  const std::string display_name_;
};

}  // namespace

std::shared_ptr<remote::ScreenSource> make_x11_screen_source(std::string display_name) {
  return std::make_shared<X11ScreenSource>(std::move(display_name));
}

}  // namespace tervol::platform::x11
