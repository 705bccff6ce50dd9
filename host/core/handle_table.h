// Maps the host handles given to makeModule back to host-side objects. A
// module passes its own record to every callback, and the record carries the
// handle, so one plain callback serves every instance.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/call_order.h"

namespace semhost {

template <class T>
class HandleTable {
 public:
  int32_t Add(T *object) {
    for (size_t i = 0; i < m_slots.size(); ++i) {
      if (!m_slots[i]) {
        m_slots[i] = object;
        return static_cast<int32_t>(i + 1);
      }
    }
    m_slots.push_back(object);
    return static_cast<int32_t>(m_slots.size());
  }
  void Remove(int32_t handle) {
    if (T **slot = Slot(handle)) *slot = nullptr;
  }
  T *Find(int32_t handle) {
    T **slot = Slot(handle);
    return slot ? *slot : nullptr;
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
  T **Slot(int32_t handle) {
    if (handle < 1 || static_cast<size_t>(handle) > m_slots.size()) return nullptr;
    return &m_slots[handle - 1];
  }
  std::vector<T *> m_slots;  // handle h lives at h - 1; 0 is never a handle
};

}  // namespace semhost
