#include "viewer/stream_pacing.hpp"

#include <algorithm>

namespace tervol::viewer {

namespace {

constexpr std::size_t max_id_length = 32;

bool id_acceptable(std::string_view id) {
  return !id.empty() && id.size() <= max_id_length && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

}  // namespace

bool StreamPace::may_write() const {
  std::lock_guard lock(mutex_);
  return !outstanding_;
}

void StreamPace::wrote() {
  std::lock_guard lock(mutex_);
  outstanding_ = true;
}

void StreamPace::taken() {
  {
    std::lock_guard lock(mutex_);
    outstanding_ = false;
  }
  kick_.notify();
}

std::shared_ptr<StreamPace> StreamPaces::open(std::string_view id, Fault& fault) {
  if (!id_acceptable(id)) {
    fault = Fault::bad_id;
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  std::erase_if(paces_, [](const auto& entry) { return entry.second.expired(); });
  auto [at, added] = paces_.try_emplace(std::string(id));
  if (!added) {
    fault = Fault::in_use;
    return nullptr;
  }
  auto pace = std::make_shared<StreamPace>();
  at->second = pace;
  fault = Fault::none;
  return pace;
}

bool StreamPaces::taken(std::string_view id) {
  std::shared_ptr<StreamPace> pace;
  {
    std::lock_guard lock(mutex_);
    if (auto at = paces_.find(id); at != paces_.end()) pace = at->second.lock();
  }
  if (!pace) return false;
  pace->taken();
  return true;
}

}  // namespace tervol::viewer
