#pragma once
// One visitor out of several lambdas, for std::visit over the event and message variants.

namespace tervol::core {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tervol::core
