#pragma once
// A bound on the panel's Argon2 work at once. Each hash or check takes 19 MiB and tens of
// milliseconds of a core, and anyone who reaches the login page can ask for one: past the bound
// a request is refused at once instead of queueing memory and processor time.

#include <atomic>
#include <cstddef>
#include <optional>

namespace tervol::admin {

class HashSlots {
 public:
  // A slot held; given back when destroyed.
  class Ticket {
   public:
    explicit Ticket(HashSlots& slots) : slots_(&slots) {}
    Ticket(Ticket&& other) noexcept : slots_(other.slots_) { other.slots_ = nullptr; }
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    ~Ticket() {
      if (slots_) slots_->in_use_.fetch_sub(1);
    }

   private:
    HashSlots* slots_;
  };

  explicit HashSlots(std::size_t capacity) : capacity_(capacity) {}

  // A free slot, or nothing while `capacity` are held. Safe from any thread.
  [[nodiscard]] std::optional<Ticket> try_take() {
    std::size_t used = in_use_.load();
    do {
      if (used >= capacity_) return std::nullopt;
    } while (!in_use_.compare_exchange_weak(used, used + 1));
    return std::optional<Ticket>(std::in_place, *this);
  }

  [[nodiscard]] std::size_t in_use() const { return in_use_.load(); }

 private:
  std::atomic<std::size_t> in_use_{0};
  const std::size_t capacity_;
};

}  // namespace tervol::admin
