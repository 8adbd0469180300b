#include "platform/x11/x11_grabber.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <mutex>

#include "core/console.hpp"
#include "platform/x11/x11_damage_watch.hpp"
#include "platform/x11/x11_monitors.hpp"
#include "platform/x11/x_connection.hpp"
#include "platform/x11/x_error_trap.hpp"

namespace tervol::platform::x11 {

namespace {

void say_no_shm(const std::string& why) {
  static std::once_flag said;
  std::call_once(said, [&] {
    core::print_err("[captura] MIT-SHM no disponible (" + why + "): se usa XGetImage, más lento");
  });
}

class X11Grabber final : public remote::ScreenGrabber {
 public:
  explicit X11Grabber(DisplayPtr display) : display_(std::move(display)) {
    Display* d = display_.get();
    survive_connection_loss(d, &lost_);
    root_ = DefaultRootWindow(d);
    visual_ = DefaultVisual(d, DefaultScreen(d));
    depth_ = DefaultDepth(d, DefaultScreen(d));
  }

  ~X11Grabber() override {
    XUseLock use;
    drop_images();
    drop_segment();
  }

  // Checks the pixel format and probes MIT-SHM with a segment the size of the screen.
  core::Result<void> start() {
    XUseLock use;
    Display* d = display_.get();
    int bits = 0, formats = 0;
    if (XPixmapFormatValues* list = XListPixmapFormats(d, &formats)) {
      for (int i = 0; i < formats; ++i) {
        if (list[i].depth == depth_) bits = list[i].bits_per_pixel;
      }
      XFree(list);
    }
    if ((depth_ != 24 && depth_ != 32) || bits != 32 || visual_->red_mask != 0xFF0000 ||
        visual_->green_mask != 0x00FF00 || visual_->blue_mask != 0x0000FF || ImageByteOrder(d) != LSBFirst) {
      return core::Error("formato de píxel de la pantalla X no admitido (profundidad " + std::to_string(depth_) +
                         ", " + std::to_string(bits) + " bits por píxel)");
    }
    damage_ = DamageWatch::open(d);
    if (!XShmQueryExtension(d)) {
      say_no_shm("el servidor X no lo ofrece");
      return {};
    }
    const int screen = DefaultScreen(d);
    const std::size_t bytes = std::size_t(DisplayWidth(d, screen)) * DisplayHeight(d, screen) * 4;
    if (auto attached = attach_segment(bytes); !attached) {
      say_no_shm(attached.error().text());
      return {};
    }
    use_shm_ = true;
    return {};
  }

  core::Result<std::vector<remote::MonitorInfo>> list_monitors() override {
    if (lost_) return connection_lost();
    return list_x11_monitors(display_.get());
  }

  bool watches_changes() const override { return damage_ != nullptr; }

  bool wait_for_change(std::chrono::milliseconds limit) override {
    if (lost_ || damage_ == nullptr) return true;  // the next grab reports a lost connection
    return damage_->wait(limit);
  }

  core::Result<remote::BgrxView> grab(const remote::ScreenRect& rect) override {
    if (lost_) return connection_lost();
    if (rect.w == 0 || rect.h == 0 || rect.w > 65535 || rect.h > 65535) {
      return core::Error("zona de captura inválida " + std::to_string(rect.w) + "x" + std::to_string(rect.h));
    }
    XUseLock use;
    drop_fallback_image();
    return use_shm_ ? grab_shm(rect) : grab_plain(rect);
  }

 private:
  core::Result<remote::BgrxView> grab_shm(const remote::ScreenRect& rect) {
    Display* d = display_.get();
    if (shm_image_ == nullptr || shm_image_->width != int(rect.w) || shm_image_->height != int(rect.h)) {
      drop_shm_image();
      shm_image_ = XShmCreateImage(d, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment_,
                                   rect.w, rect.h);
      if (shm_image_ == nullptr) return core::Error("XShmCreateImage falló");
      const std::size_t needed = std::size_t(shm_image_->bytes_per_line) * rect.h;
      if (needed > segment_bytes_) {
        // The screen grew since the segment was made: make a larger one.
        drop_shm_image();
        drop_segment();
        if (auto attached = attach_segment(needed); !attached) {
          say_no_shm(attached.error().text());
          use_shm_ = false;
          return grab_plain(rect);
        }
        return grab_shm(rect);
      }
      shm_image_->data = segment_.shmaddr;
    }
    XErrorTrap trap(d);
    if (!XShmGetImage(d, root_, shm_image_, rect.x, rect.y, AllPlanes)) {
      if (lost_) return connection_lost();
      return core::Error("XShmGetImage: " + trap.error().value_or("falló"));
    }
    return view_of(shm_image_);
  }

  core::Result<remote::BgrxView> grab_plain(const remote::ScreenRect& rect) {
    Display* d = display_.get();
    XErrorTrap trap(d);
    plain_image_ = XGetImage(d, root_, rect.x, rect.y, rect.w, rect.h, AllPlanes, ZPixmap);
    if (plain_image_ == nullptr) {
      if (lost_) return connection_lost();
      return core::Error("XGetImage: " + trap.error().value_or("falló"));
    }
    if (plain_image_->bits_per_pixel != 32) return core::Error("XGetImage: formato de imagen inesperado");
    return view_of(plain_image_);
  }

  static core::Error connection_lost() { return core::Error("se perdió la conexión con la pantalla X"); }

  static remote::BgrxView view_of(XImage* image) {
    const auto stride = static_cast<std::size_t>(image->bytes_per_line);
    return remote::BgrxView{reinterpret_cast<const std::uint8_t*>(image->data),
                            static_cast<std::uint32_t>(image->width), static_cast<std::uint32_t>(image->height),
                            stride, stride * static_cast<std::size_t>(image->height)};
  }

  // A private segment attached by the server; removed at once so nothing outlives the process.
  core::Result<void> attach_segment(std::size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return core::Error("shmget", std::error_code(errno, std::generic_category()));
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      const int err = errno;
      shmctl(id, IPC_RMID, nullptr);
      return core::Error("shmat", std::error_code(err, std::generic_category()));
    }
    segment_ = {};
    segment_.shmid = id;
    segment_.shmaddr = static_cast<char*>(address);
    segment_.readOnly = False;
    Display* d = display_.get();
    XErrorTrap trap(d);
    const bool sent = XShmAttach(d, &segment_);
    // The request fails only when the server handles it, e.g. a remote server cannot reach the
    // segment: wait for that answer.
    const auto& failure = trap.sync();
    shmctl(id, IPC_RMID, nullptr);
    if (!sent || failure) {
      shmdt(address);
      segment_ = {};
      return core::Error("XShmAttach: " + failure.value_or("falló"));
    }
    segment_bytes_ = bytes;
    return {};
  }

  void drop_segment() {
    if (segment_bytes_ == 0) return;
    if (!lost_) {
      XShmDetach(display_.get(), &segment_);
      XSync(display_.get(), False);
    }
    shmdt(segment_.shmaddr);
    segment_ = {};
    segment_bytes_ = 0;
  }

  void drop_shm_image() {
    if (shm_image_ == nullptr) return;
    shm_image_->data = nullptr;  // the pixels belong to the segment
    XDestroyImage(shm_image_);
    shm_image_ = nullptr;
  }

  void drop_fallback_image() {
    if (plain_image_ == nullptr) return;
    XDestroyImage(plain_image_);
    plain_image_ = nullptr;
  }

  void drop_images() {
    drop_shm_image();
    drop_fallback_image();
  }

  DisplayPtr display_;
  std::atomic<bool> lost_{false};  // the server went away; every call fails from then on
  std::unique_ptr<DamageWatch> damage_;  // none without DAMAGE: captures follow the clock
  Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  bool use_shm_ = false;
  XShmSegmentInfo segment_{};
  std::size_t segment_bytes_ = 0;
  XImage* shm_image_ = nullptr;    // header over the segment, for the last rectangle size
  XImage* plain_image_ = nullptr;  // the last XGetImage result, alive until the next grab
};

}  // namespace

core::Result<std::unique_ptr<remote::ScreenGrabber>> open_x11_grabber(const std::string& display_name) {
  auto display = open_display(display_name, {XExtension::shm, XExtension::damage, XExtension::randr});
  if (!display) return display.error();
  auto grabber = std::make_unique<X11Grabber>(std::move(*display));
  if (auto started = grabber->start(); !started) return started.error();
  return std::unique_ptr<remote::ScreenGrabber>(std::move(grabber));
}

}  // namespace tervol::platform::x11
