/*
 * Keeps the open streams in a list, oldest first, under one mutex. Open only flags a stream it
 * evicts and takes it off the list; the shared pointer keeps the flag readable for whoever still
 * holds that stream.
 */
#include "host/cli/panel/event_streams.h"

#include <algorithm>

namespace semhost {

std::shared_ptr<EventStreams::Stream> EventStreams::Open(bool *evicted) {
  auto stream = std::make_shared<Stream>();
  std::lock_guard<std::mutex> l(m_mutex);
  bool made_room = false;
  while (m_open.size() >= m_limit) {
    m_open.front()->closed = true;
    m_open.pop_front();
    made_room = true;
  }
  m_open.push_back(stream);
  if (evicted) *evicted = made_room;
  return stream;
}

bool EventStreams::Release(const std::shared_ptr<Stream> &stream) {
  std::lock_guard<std::mutex> l(m_mutex);
  const auto end = std::remove(m_open.begin(), m_open.end(), stream);
  // False for a stream that Open evicted or that was released before, so neither can count as the
  // last one open.
  const bool was_open = end != m_open.end();
  m_open.erase(end, m_open.end());
  return was_open && m_open.empty();
}

size_t EventStreams::Count() {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_open.size();
}

}  // namespace semhost
