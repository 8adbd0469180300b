#include "core/error.hpp"

namespace tervol::core {

Error::Error(std::string text, const std::error_code& cause)
    : text_(std::move(text)), cause_(std::make_shared<const Error>(cause.message())) {}

Error::Error(std::string text, Error cause)
    : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

std::string Error::chain() const {
  std::string out = text_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    out += ": ";
    out += c->text();
  }
  return out;
}

}  // namespace tervol::core
