// Maps the host handles given to makeModule back to host-side objects. A
// module passes its own record to every callback, and the record carries the
// handle, so one plain callback serves every instance.
//
// Callbacks arrive on the audio and UI threads at once while instances are
// made and closed: the slots are made once and never move, each one an
// atomic pointer, so a lookup takes no lock and sees an instance whole.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "host/core/call_order.h"
#include "host/core/host_error.h"

namespace semhost {

template <class T>
class HandleTable {
 public:
  // Throws HostError when every slot is taken.
  int32_t Add(T *object) {
    for (size_t i = 0; i < m_slots.size(); ++i) {
      T *expected = nullptr;
      if (m_slots[i].compare_exchange_strong(expected, object, std::memory_order_acq_rel))
        return static_cast<int32_t>(i + 1);
    }
    throw HostError("more than " + std::to_string(kSlots) + " instances at once");
  }
  void Remove(int32_t handle) {
    if (auto *slot = Slot(handle)) slot->store(nullptr, std::memory_order_release);
  }
  T *Find(int32_t handle) {
    auto *slot = Slot(handle);
    return slot ? slot->load(std::memory_order_acquire) : nullptr;
  }
  // The instance a callback's record belongs to: the handle the record
  // carries must name a live instance that holds this very record, or one
  // still inside makeModule (a constructor may call the host before the host
  // knows its record). Anything else is not the host's: null.
  template <class Record>
  T *Owner(void *record) {
    if (!record) return nullptr;
    T *instance = Find(static_cast<const Record *>(record)->host_handle);
    if (!instance) return nullptr;
    return instance->Record() == record || instance->Now() == Stage::Making ? instance : nullptr;
  }

 private:
  static constexpr size_t kSlots = 4096;
  std::atomic<T *> *Slot(int32_t handle) {
    if (handle < 1 || static_cast<size_t>(handle) > m_slots.size()) return nullptr;
    return &m_slots[handle - 1];
  }
  std::array<std::atomic<T *>, kSlots> m_slots{};  // handle h lives at h - 1; 0 is never a handle
};

}  // namespace semhost
