#include "platform/webrtc/gst_data_channel.hpp"

namespace tervol::platform::webrtc {

using Weak = std::weak_ptr<GstDataChannel>;

// Signal trampolines: the stack's threads call these with the channel held weakly.
struct GstChannelSignals {
  static void on_open(GstWebRTCDataChannel*, gpointer data) {
    if (auto self = static_cast<Weak*>(data)->lock()) self->report_open();
  }

  static void on_close(GstWebRTCDataChannel*, gpointer data) {
    if (auto self = static_cast<Weak*>(data)->lock()) self->handle_stack_close();
  }

  // The peer's close shows first as "closing": the stack reports the channel closed only once
  // this side's own queued data has gone out, which may never happen when the peer is leaving.
  static void on_ready_state(GstWebRTCDataChannel* channel, GParamSpec*, gpointer data) {
    auto self = static_cast<Weak*>(data)->lock();
    if (!self) return;
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING ||
        state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) {
      self->note_peer_close();
    }
  }

  static void on_string(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    if (auto self = static_cast<Weak*>(data)->lock()) {
      self->report_message({false, text != nullptr ? std::string(text) : std::string()});
    }
  }

  static void on_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    auto self = static_cast<Weak*>(data)->lock();
    if (!self) return;
    std::string payload;
    if (bytes != nullptr) {
      gsize size = 0;
      const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (p != nullptr) payload.assign(p, size);
    }
    self->report_message({true, std::move(payload)});
  }

  static void on_low(GstWebRTCDataChannel*, gpointer data) {
    if (auto self = static_cast<Weak*>(data)->lock()) self->report_buffered_amount_low();
  }
};

namespace {

std::string label_of(GstWebRTCDataChannel* channel) {
  gchar* label = nullptr;
  g_object_get(channel, "label", &label, nullptr);
  std::string out = label != nullptr ? label : "";
  g_free(label);
  return out;
}

GstWebRTCDataChannelState stack_state(GstWebRTCDataChannel* channel) {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  return state;
}

}  // namespace

GstDataChannel::GstDataChannel(std::string label) : rtc::DataChannel(std::move(label)) {}

GstDataChannel::~GstDataChannel() { detach(); }

std::shared_ptr<GstDataChannel> GstDataChannel::wrap(GstWebRTCDataChannel* channel,
                                                     Hooks hooks) {
  auto self = std::make_shared<GstDataChannel>(label_of(channel));
  self->channel_ = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
  self->on_peer_close_ = std::move(hooks.on_peer_close);
  self->on_sent_ = std::move(hooks.on_sent);
  self->connect_signals();
  // The answering side is handed channels that are already open (or even closing or closed):
  // the signals for that have gone by.
  switch (stack_state(channel)) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      self->report_open();
      break;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      self->note_peer_close();
      break;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      self->handle_stack_close();
      break;
    default:
      break;
  }
  return self;
}

void GstDataChannel::connect_signals() {
  const Weak weak = std::static_pointer_cast<GstDataChannel>(shared_from_this());
  gpointer instance = channel_;
  signal_ids_ = {
      gst::connect_with(instance, "on-open", G_CALLBACK(GstChannelSignals::on_open), weak),
      gst::connect_with(instance, "on-close", G_CALLBACK(GstChannelSignals::on_close), weak),
      gst::connect_with(instance, "notify::ready-state",
                        G_CALLBACK(GstChannelSignals::on_ready_state), weak),
      gst::connect_with(instance, "on-message-string", G_CALLBACK(GstChannelSignals::on_string),
                        weak),
      gst::connect_with(instance, "on-message-data", G_CALLBACK(GstChannelSignals::on_data), weak),
      gst::connect_with(instance, "on-buffered-amount-low", G_CALLBACK(GstChannelSignals::on_low),
                        weak),
  };
}

rtc::ReadyState GstDataChannel::ready_state() const {
  std::lock_guard lock(mu_);
  if (channel_ == nullptr) return rtc::ReadyState::closed;
  switch (stack_state(channel_)) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING: return rtc::ReadyState::connecting;
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return rtc::ReadyState::open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return rtc::ReadyState::closing;
    default: return rtc::ReadyState::closed;
  }
}

core::Status GstDataChannel::send_text(std::string_view text) {
  if (text.size() > rtc::max_message_size) return core::Error("mensaje demasiado grande para el canal");
  // The stack takes text as a C string.
  if (text.find('\0') != std::string_view::npos) {
    return core::Error("el texto contiene un carácter nulo");
  }
  const std::string copy(text);
  {
    std::lock_guard lock(mu_);
    if (channel_ == nullptr || stack_state(channel_) != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
      return core::Error("el canal de datos no está abierto");
    }
    GError* error = nullptr;
    if (gst_webrtc_data_channel_send_string_full(channel_, copy.c_str(), &error) == FALSE) {
      std::string cause = error != nullptr ? error->message : "send";
      g_clear_error(&error);
      return core::Error("no se pudo enviar por el canal de datos", core::Error(cause));
    }
  }
  if (on_sent_) on_sent_();
  return {};
}

core::Status GstDataChannel::send_binary(std::string_view bytes) {
  if (bytes.size() > rtc::max_message_size) {
    return core::Error("mensaje demasiado grande para el canal");
  }
  return send_bytes(g_bytes_new(bytes.data(), bytes.size()));
}

core::Status GstDataChannel::send_binary_owned(std::vector<std::uint8_t> bytes) {
  if (bytes.size() > rtc::max_message_size) {
    return core::Error("mensaje demasiado grande para el canal");
  }
  // The stack wraps these bytes in its buffer as they are and lets them go once SCTP has
  // copied them: the vector lives until then.
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  return send_bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer vector) { delete static_cast<std::vector<std::uint8_t>*>(vector); }, owned));
}

core::Status GstDataChannel::send_bytes(GBytes* data) {
  {
    std::lock_guard lock(mu_);
    if (channel_ == nullptr || stack_state(channel_) != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
      g_bytes_unref(data);
      return core::Error("el canal de datos no está abierto");
    }
    GError* error = nullptr;
    const gboolean sent = gst_webrtc_data_channel_send_data_full(channel_, data, &error);
    g_bytes_unref(data);
    if (sent == FALSE) {
      std::string cause = error != nullptr ? error->message : "send";
      g_clear_error(&error);
      return core::Error("no se pudo enviar por el canal de datos", core::Error(cause));
    }
  }
  if (on_sent_) on_sent_();
  return {};
}

std::uint64_t GstDataChannel::buffered_amount() const {
  std::lock_guard lock(mu_);
  if (channel_ == nullptr) return 0;
  guint64 amount = 0;
  g_object_get(channel_, "buffered-amount", &amount, nullptr);
  return amount;
}

void GstDataChannel::set_buffered_amount_low_threshold(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (channel_ == nullptr) return;
  g_object_set(channel_, "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
}

void GstDataChannel::close() { start_close(); }

void GstDataChannel::start_close() {
  {
    std::lock_guard lock(hook_mu_);
    closed_by_us_ = true;
  }
  GstWebRTCDataChannel* channel = nullptr;
  {
    std::lock_guard lock(mu_);
    if (channel_ == nullptr) return;
    channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel_));
  }
  gst_webrtc_data_channel_close(channel);
  gst_object_unref(channel);
}

void GstDataChannel::handle_stack_close() {
  {
    std::lock_guard lock(hook_mu_);
    stack_closed_ = true;
  }
  report_close();
  note_peer_close();
}

void GstDataChannel::note_peer_close() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mu_);
    if (closed_by_us_ || peer_close_noted_) return;
    peer_close_noted_ = true;
    hook = on_peer_close_;
  }
  if (hook) hook();
}

bool GstDataChannel::stack_closed() const {
  std::lock_guard lock(hook_mu_);
  return stack_closed_;
}

void GstDataChannel::detach() {
  GstWebRTCDataChannel* channel = nullptr;
  std::vector<gulong> ids;
  {
    std::lock_guard lock(mu_);
    channel = std::exchange(channel_, nullptr);
    ids = std::exchange(signal_ids_, {});
  }
  {
    std::lock_guard lock(hook_mu_);
    stack_closed_ = true;
    on_peer_close_ = nullptr;
  }
  if (channel != nullptr) {
    for (const gulong id : ids) g_signal_handler_disconnect(channel, id);
    gst_object_unref(channel);
  }
  if (!weak_from_this().expired()) report_close();
}

}  // namespace tervol::platform::webrtc
