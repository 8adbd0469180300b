#include "platform/webrtc/gst_support.hpp"

#include <mutex>

namespace tervol::platform::webrtc::gst {
namespace {

struct PromiseContext {
  std::function<void(GstPromise*)> done;
  bool called = false;
};

void on_promise_changed(GstPromise* promise, gpointer data) {
  auto* context = static_cast<PromiseContext*>(data);
  if (context->called) return;
  context->called = true;
  auto done = std::move(context->done);
  done(promise);
}

void on_promise_dropped(gpointer data) {
  auto* context = static_cast<PromiseContext*>(data);
  if (!context->called) {
    context->called = true;
    auto done = std::move(context->done);
    done(nullptr);
  }
  delete context;
}

core::Status initialise_once() {
  GError* error = nullptr;
  if (gst_init_check(nullptr, nullptr, &error) == FALSE) {
    std::string cause = error != nullptr ? error->message : "gst_init";
    g_clear_error(&error);
    return core::Error("no se pudo iniciar GStreamer", core::Error(cause));
  }
  for (const char* element : {"webrtcbin", "nicesrc", "nicesink", "dtlsenc", "sctpenc"}) {
    GstElementFactory* factory = gst_element_factory_find(element);
    if (factory == nullptr) {
      return core::Error(std::string("falta el elemento de GStreamer ") + element +
                         " (paquetes gstreamer1.0-plugins-bad y gstreamer1.0-nice)");
    }
    gst_object_unref(factory);
  }
  return {};
}

GstBusSyncReply drop_message(GstBus*, GstMessage*, gpointer) { return GST_BUS_DROP; }

// Calls `visit` for each item of `iterator` (a GstIterator of objects), then frees it.
template <class Visit>
void for_each_object(GstIterator* iterator, Visit visit) {
  GValue item = G_VALUE_INIT;
  for (bool done = false; !done;) {
    switch (gst_iterator_next(iterator, &item)) {
      case GST_ITERATOR_OK:
        visit(g_value_get_object(&item));
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(iterator);
        break;
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(iterator);
}

}  // namespace

core::Status ensure_initialised() {
  static std::once_flag once;
  static core::Status status;
  std::call_once(once, [] { status = initialise_once(); });
  return status;
}

GstPromise* make_promise(std::function<void(GstPromise*)> done) {
  auto* context = new PromiseContext{std::move(done)};
  return gst_promise_new_with_change_func(on_promise_changed, context, on_promise_dropped);
}

std::string reply_error(GstPromise* promise) {
  if (promise == nullptr) return "la conexión se cerró antes de responder";
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    return "la operación WebRTC se interrumpió";
  }
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply == nullptr || !gst_structure_has_field(reply, "error")) return {};
  GError* error = nullptr;
  gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
  std::string text = error != nullptr ? error->message : "error de WebRTC";
  g_clear_error(&error);
  return text;
}

bool has_property(gpointer object, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

void drop_bus_messages(GstElement* pipeline) {
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  gst_bus_set_sync_handler(bus, drop_message, nullptr, nullptr);
  gst_object_unref(bus);
}

std::string factory_name(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr) return {};
  const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
  return name != nullptr ? name : "";
}

void for_each_element_of(GstElement* bin, const char* factory,
                         const std::function<void(GstElement*)>& visit) {
  for_each_object(gst_bin_iterate_recurse(GST_BIN(bin)), [&](gpointer object) {
    auto* element = GST_ELEMENT(object);
    if (factory_name(element) == factory) visit(element);
  });
}

void for_each_sink_pad(GstElement* element, const std::function<void(GstPad*)>& visit) {
  for_each_object(gst_element_iterate_sink_pads(element),
                  [&](gpointer pad) { visit(GST_PAD(pad)); });
}

void flush_sctp_encoders(GstElement* bin) {
  for_each_element_of(bin, "sctpenc", [](GstElement* element) {
    for_each_sink_pad(element,
                      [](GstPad* pad) { gst_pad_send_event(pad, gst_event_new_flush_start()); });
  });
}

}  // namespace tervol::platform::webrtc::gst
