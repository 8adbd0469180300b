#include "admin/flash.hpp"

#include "admin/web_text.hpp"

namespace tervol::admin {

std::string flash_query(const Flash& flash) {
  if (!flash.err.empty()) return "err=" + percent_encode(flash.err);
  if (!flash.ok.empty()) return "ok=" + percent_encode(flash.ok);
  return {};
}

std::string flash_from_query(std::string_view query) {
  if (auto err = query_param(query, "err")) return "<div class=\"msg err\">" + html_escape(*err) + "</div>";
  if (auto ok = query_param(query, "ok")) return "<div class=\"msg ok\">" + html_escape(*ok) + "</div>";
  return {};
}

std::string flash_box(const Flash& flash) { return flash_from_query(flash_query(flash)); }

}  // namespace tervol::admin
