// Message payloads between a module's two halves, as the host carries them.
#pragma once

#include <cstdint>
#include <vector>

namespace semhost {

// The sender's bytes, copied at once: they are its own again when its
// callback returns. Null or a count of 0 or less is an empty payload.
std::vector<uint8_t> CopyPayload(const void *data, int32_t bytes);

// A payload as the receiving half reads it during the call: the first 16
// bytes in aligned 32-bit words (the messages carry one), or null when empty.
class PayloadWords {
 public:
  explicit PayloadWords(const std::vector<uint8_t> &payload);
  // The sender's `bytes` at `data`, as CopyPayload would take them.
  PayloadWords(const void *data, int32_t bytes);
  void *Pointer() { return m_empty ? nullptr : m_words; }
  int32_t Size() const { return m_size; }

 private:
  int32_t m_words[4] = {};
  int32_t m_size;
  bool m_empty;
};

}  // namespace semhost
