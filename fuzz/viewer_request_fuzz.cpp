// The local viewer's reading of a request: the head, its checks and routing, the input body, the
// upload's name and the name it is announced under, and the keys an accepted input batch leaves
// down.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "remote/files/file_names.hpp"
#include "viewer/page_keys.hpp"
#include "viewer/viewer_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervol::viewer;
  const std::string_view buffer(reinterpret_cast<const char*>(data), size);
  const auto head_end = find_head_end(buffer);
  if (!head_end) return 0;
  if (*head_end > buffer.size()) std::abort();
  const auto request = parse_viewer_request(buffer, *head_end);
  (void)request_allowed(request, "k3Yf9Q2xT7mN4pL8");
  const auto route = route_viewer_request(request.method, request.path);
  if (route == ViewerRoute::input) {
    const auto body = percent_decode(request.body_start);
    if (input_body_acceptable(request.head, body)) {
      PageKeys keys;
      keys.stream_opened();
      keys.note_batch(body);
      (void)keys.stream_closed();
    }
  }
  // The name an upload is announced under must be what the receiving side makes of it again.
  const std::string name = percent_decode(query_param(request.query, "name").value_or(""));
  const std::string safe = tervol::remote::sanitize_file_name(name);
  if (safe.empty() || safe.size() > tervol::remote::max_file_name_bytes) std::abort();
  if (tervol::remote::sanitize_file_name(safe) != safe) std::abort();
  return 0;
}
