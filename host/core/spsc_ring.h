// A bounded queue from one thread to one other, without locks or
// allocation: the slots are made once, and each side moves only its own
// index. What crosses between the host's threads goes through these.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace semhost {

template <class T, size_t Capacity>
class SpscRing {
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two, so indices wrap by masking");

 public:
  // Producer side. False when full: the item is not taken.
  bool Push(const T &item) {
    const size_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail - m_head.load(std::memory_order_acquire) == Capacity) return false;
    m_slots[tail & (Capacity - 1)] = item;
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
  }
  // Consumer side. False when empty.
  bool Pop(T &item) {
    const size_t head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire)) return false;
    item = m_slots[head & (Capacity - 1)];
    m_head.store(head + 1, std::memory_order_release);
    return true;
  }
  // Consumer side: the next item, left in place; null when empty.
  const T *Front() const {
    const size_t head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire)) return nullptr;
    return &m_slots[head & (Capacity - 1)];
  }
  // Either side; exact only while the other side stands still.
  bool Empty() const { return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire); }

 private:
  std::array<T, Capacity> m_slots{};
  alignas(64) std::atomic<size_t> m_head{0};  // next to pop; written by the consumer
  alignas(64) std::atomic<size_t> m_tail{0};  // next to push; written by the producer
};

}  // namespace semhost
