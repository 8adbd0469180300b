#pragma once
// Files under resources/ compiled into the executable (pages, icon).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervol::core {

struct Resource {
  std::string_view path;  // relative to resources/, e.g. "web/downloads.html"
  std::string_view data;
};

const std::vector<Resource>& embedded_resources();

// The bytes of one resource, or nothing when no resource has that path.
std::optional<std::string_view> find_resource(std::string_view path);

}  // namespace tervol::core
