// The open event streams of the panel's pages, bounded: each holds a server
// worker while it is open, so past the limit the oldest is told to close
// (a reloaded page leaves its old stream behind until the server notices).
// The rest of the workers stay for page loads and API calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace semhost {

class EventStreams {
 public:
  struct Stream {
    std::atomic<bool> closed{false};  // the server should end this stream
  };

  explicit EventStreams(size_t limit) : m_limit(limit) {}

  // Registers a new stream; returns true (through `evicted`) when an older
  // one was told to close to make room.
  std::shared_ptr<Stream> Open(bool *evicted = nullptr);
  // The stream ended (its page went away, or it was told to close). True
  // when it was the last one open: no page is left to let go of what it held.
  bool Release(const std::shared_ptr<Stream> &stream);
  size_t Count();

 private:
  const size_t m_limit;
  std::mutex m_mutex;
  std::deque<std::shared_ptr<Stream>> m_open;  // oldest first
};

}  // namespace semhost
