/*
 * Copies a sender's raw bytes into a vector the host owns, and lays a payload's first 16 bytes out
 * in zero-filled words for the receiver to read.
 */
#include "host/core/payload.h"

#include <algorithm>
#include <cstring>

namespace semhost {

std::vector<uint8_t> CopyPayload(const void *data, int32_t bytes) {
  if (!data || bytes <= 0) return {};
  const auto *from = static_cast<const uint8_t *>(data);
  return std::vector<uint8_t>(from, from + bytes);
}

PayloadWords::PayloadWords(const std::vector<uint8_t> &payload)
    : m_size(static_cast<int32_t>(payload.size())), m_empty(payload.empty()) {
  // The size keeps the full count even when the copy is cut: 20 bytes give size 20 with 16 copied.
  if (!payload.empty()) std::memcpy(m_words, payload.data(), std::min(payload.size(), sizeof m_words));
}

PayloadWords::PayloadWords(const void *data, int32_t bytes)
    : m_size(data && bytes > 0 ? bytes : 0), m_empty(m_size == 0) {
  if (!m_empty) std::memcpy(m_words, data, std::min(static_cast<size_t>(m_size), sizeof m_words));
}

}  // namespace semhost
