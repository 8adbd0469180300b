#include <gst/sdp/sdp.h>

#include "platform/webrtc/gst_peer.hpp"

namespace tervol::platform::webrtc {
namespace {

std::optional<rtc::SessionDescription> to_description(GstWebRTCSessionDescription* desc) {
  if (desc == nullptr || desc->sdp == nullptr) return std::nullopt;
  gchar* text = gst_sdp_message_as_text(desc->sdp);
  rtc::SessionDescription out;
  out.type = desc->type == GST_WEBRTC_SDP_TYPE_ANSWER ? rtc::SdpType::answer : rtc::SdpType::offer;
  out.sdp = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace

// Runs `emit` with webrtcbin and a promise whose reply goes to `done`; on a connection already
// torn down the promise is dropped unanswered, which answers `done` at once.
void GstPeer::with_promise(
    const std::function<void(GstElement*, GstPromise*)>& emit,
    std::function<void(GstPromise*)> done) {
  GstPromise* promise = gst::make_promise(std::move(done));
  {
    std::lock_guard lock(gst_mu_);
    if (webrtc_ != nullptr) emit(webrtc_, promise);
  }
  gst_promise_unref(promise);
}

void GstPeer::create_description(rtc::SdpType type, DescriptionDone done) {
  const char* signal = type == rtc::SdpType::offer ? "create-offer" : "create-answer";
  const char* field = type == rtc::SdpType::offer ? "offer" : "answer";
  const char* headline =
      type == rtc::SdpType::offer ? "no se pudo crear la oferta" : "no se pudo crear la respuesta";
  with_promise(
      [signal](GstElement* element, GstPromise* promise) {
        g_signal_emit_by_name(element, signal, nullptr, promise);
      },
      [done = std::move(done), field, headline](GstPromise* reply) {
        if (auto error = gst::reply_error(reply); !error.empty()) {
          done(core::Error(headline, core::Error(error)));
          return;
        }
        GstWebRTCSessionDescription* desc = nullptr;
        if (const GstStructure* structure = gst_promise_get_reply(reply); structure != nullptr) {
          gst_structure_get(structure, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc,
                            nullptr);
        }
        auto out = to_description(desc);
        if (desc != nullptr) gst_webrtc_session_description_free(desc);
        if (!out) {
          done(core::Error(headline));
          return;
        }
        done(std::move(*out));
      });
}

void GstPeer::set_description(bool local, rtc::SessionDescription description,
                                           StatusDone done) {
  const char* headline = local ? "no se pudo aplicar la descripción local"
                               : "no se pudo aplicar la descripción remota";
  // GStreamer's parser takes almost any text; a description without a media section cannot
  // carry the data channels and would only leave the connection waiting.
  // Empty text (or text cut short by a NUL) is refused here: GStreamer's parser would complain
  // about it on the console before failing.
  GstSDPMessage* sdp = nullptr;
  if (description.sdp.empty() || description.sdp.find('\0') != std::string::npos ||
      gst_sdp_message_new_from_text(description.sdp.c_str(), &sdp) != GST_SDP_OK ||
      gst_sdp_message_medias_len(sdp) == 0) {
    if (sdp != nullptr) gst_sdp_message_free(sdp);
    done(core::Error(headline, core::Error("SDP no válido")));
    return;
  }
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(
      description.type == rtc::SdpType::answer ? GST_WEBRTC_SDP_TYPE_ANSWER : GST_WEBRTC_SDP_TYPE_OFFER,
      sdp);  // takes the SDP
  const char* signal = local ? "set-local-description" : "set-remote-description";
  with_promise(
      [signal, desc](GstElement* element, GstPromise* promise) {
        g_signal_emit_by_name(element, signal, desc, promise);
      },
      [done = std::move(done), headline](GstPromise* reply) {
        if (auto error = gst::reply_error(reply); !error.empty()) {
          done(core::Error(headline, core::Error(error)));
          return;
        }
        done(core::Status{});
      });
  gst_webrtc_session_description_free(desc);
}

std::optional<rtc::SessionDescription> GstPeer::local_description() const {
  std::lock_guard lock(gst_mu_);
  if (webrtc_ == nullptr) return std::nullopt;
  for (const char* property : {"pending-local-description", "current-local-description"}) {
    GstWebRTCSessionDescription* desc = nullptr;
    g_object_get(webrtc_, property, &desc, nullptr);
    auto out = to_description(desc);
    if (desc != nullptr) gst_webrtc_session_description_free(desc);
    if (out) return out;
  }
  return std::nullopt;
}

bool GstPeer::gathering_complete() const {
  std::lock_guard lock(gst_mu_);
  if (webrtc_ == nullptr) return false;
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc_, "ice-gathering-state", &state, nullptr);
  return state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
}

void GstPeer::on_gathering_complete(std::function<void()> handler) {
  {
    std::lock_guard lock(mu_);
    if (!torn_down_) {
      gathering_waiters_.push_back(std::move(handler));
      handler = nullptr;
    }
  }
  if (handler) {
    handler();
    return;
  }
  // Registered first and checked second, so a completion in between is not missed.
  if (gathering_complete()) run_gathering_waiters();
}

std::optional<rtc::CandidatePair> GstPeer::selected_candidate_pair() const {
  std::lock_guard lock(gst_mu_);
  if (webrtc_ == nullptr) return std::nullopt;
  // The W3C chain: SCTP transport, its DTLS transport, its ICE transport; then the agent's
  // selected pair for that transport's stream (under the agent's own lock).
  GObject* sctp = nullptr;
  GObject* dtls = nullptr;
  GObject* ice_transport = nullptr;
  GObject* stream = nullptr;
  GstWebRTCICE* agent = nullptr;
  std::optional<rtc::CandidatePair> out;
  g_object_get(webrtc_, "sctp-transport", &sctp, nullptr);
  if (sctp != nullptr) g_object_get(sctp, "transport", &dtls, nullptr);
  if (dtls != nullptr) g_object_get(dtls, "transport", &ice_transport, nullptr);
  if (ice_transport != nullptr && gst::has_property(ice_transport, "stream")) {
    g_object_get(ice_transport, "stream", &stream, nullptr);
  }
  if (stream != nullptr) g_object_get(webrtc_, "ice-agent", &agent, nullptr);
  if (agent != nullptr) {
    GstWebRTCICECandidateStats* local = nullptr;
    GstWebRTCICECandidateStats* remote = nullptr;
    if (gst_webrtc_ice_get_selected_pair(agent, GST_WEBRTC_ICE_STREAM(stream), &local, &remote) &&
        local != nullptr && remote != nullptr) {
      out = rtc::CandidatePair{local->type != nullptr ? local->type : "",
                          remote->type != nullptr ? remote->type : ""};
    }
    if (local != nullptr) gst_webrtc_ice_candidate_stats_free(local);
    if (remote != nullptr) gst_webrtc_ice_candidate_stats_free(remote);
    gst_object_unref(agent);
  }
  for (GObject* object : {stream, ice_transport, dtls, sctp}) {
    if (object != nullptr) g_object_unref(object);
  }
  return out;
}

}  // namespace tervol::platform::webrtc
