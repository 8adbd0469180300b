#pragma once
// Failure values: the Spanish headline the user sees, over an optional cause kept for logs.

#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace tervol::core {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string text, const std::error_code& cause);
  Error(std::string text, Error cause);

  // The headline: the only text printed after "Error: " or shown by a window.
  [[nodiscard]] const std::string& text() const { return text_; }
  // The cause beneath the headline, or null.
  [[nodiscard]] const Error* cause() const { return cause_.get(); }
  // "headline: cause: cause…", for logs only.
  [[nodiscard]] std::string chain() const;

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

// A value or an Error. Deliberately small: ok()/value()/error() and pointer-like access.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}          // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}      // NOLINT

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}           // NOLINT

  [[nodiscard]] bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

// Xlib #defines Status; files that include Xlib spell this Result<void>.
#pragma push_macro("Status")
#undef Status
using Status = Result<void>;
#pragma pop_macro("Status")

}  // namespace tervol::core
