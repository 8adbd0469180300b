#pragma once
// One-shot messages: an action redirects with "ok" or "err" in the URL query, and the page
// reached shows it in a coloured box.

#include <string>
#include <string_view>

namespace tervol::admin {

// The query of a page as the router decodes it; empty texts when absent.
struct Flash {
  std::string ok;
  std::string err;
};

// "err=" and the encoded error when there is one, else "ok=" and the encoded success, else "".
[[nodiscard]] std::string flash_query(const Flash& flash);

// The box for a query text: red for "err", else green for "ok", else "" (no element at all).
[[nodiscard]] std::string flash_from_query(std::string_view query);

// flash_from_query of flash_query: what every page puts in its message slot.
[[nodiscard]] std::string flash_box(const Flash& flash);

}  // namespace tervol::admin
