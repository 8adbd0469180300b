#pragma once
// GStreamer glue shared by the webrtcbin implementation (internal: included by .cpp files only).

#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace tervol::platform::webrtc::gst {

// gst_init once per process, and a check that the elements a peer connection needs exist.
[[nodiscard]] core::Status ensure_initialised();

// A callback made into a GstPromise. It runs exactly once: with the reply when the stack
// answers, or with null when the promise is dropped unanswered (an interrupted or expired
// promise, a connection torn down meanwhile).
[[nodiscard]] GstPromise* make_promise(std::function<void(GstPromise* replied)> done);

// The error a reply carries, if any.
[[nodiscard]] std::string reply_error(GstPromise* promise);

[[nodiscard]] bool has_property(gpointer object, const char* name);

// Nobody reads the pipeline's bus: its messages are dropped rather than left to pile up.
void drop_bus_messages(GstElement* pipeline);

// With data queued for a peer that no longer answers, sctpenc's streaming thread never gives
// up and set_state(NULL) hangs on it; a flush-start on its sink pads lets it go. Every sctpenc
// inside `bin` gets one.
void flush_sctp_encoders(GstElement* bin);

// Calls `visit` for every element inside `bin` (at any depth) made by the factory `factory`.
void for_each_element_of(GstElement* bin, const char* factory,
                         const std::function<void(GstElement*)>& visit);

// Calls `visit` for each sink pad of `element`.
void for_each_sink_pad(GstElement* element, const std::function<void(GstPad*)>& visit);

// The factory name of `element` ("" when it has none).
[[nodiscard]] std::string factory_name(GstElement* element);

// Connects `callback` to `signal` with a heap copy of `data` (freed by GLib with the handler).
template <class T>
gulong connect_with(gpointer instance, const char* signal, GCallback callback, T data) {
  return g_signal_connect_data(
      instance, signal, callback, new T(std::move(data)),
      [](gpointer p, GClosure*) { delete static_cast<T*>(p); }, GConnectFlags{});
}

}  // namespace tervol::platform::webrtc::gst
