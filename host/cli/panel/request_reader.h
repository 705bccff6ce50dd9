// One HTTP request read whole before any handler sees it: its head (the
// request line and header lines) and its body, each held to a limit, and
// passed on in one form the server's parser takes without waiting on the
// client: a chunked body decoded, its length always given (none given means
// an empty body, as HTTP/1.1 says for a request), "Expect: 100-continue"
// answered by the caller (ContinueDue) instead of passed on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace semhost {

struct RequestLimits {
  size_t head_bytes = 32 * 1024;  // request line, header lines and the blank line; chunked trailers too
  size_t header_lines = 100;
  size_t body_bytes = 64 * 1024;  // after chunked decoding
  size_t line_bytes = 8 * 1024;   // one header line (a longer request line is httplib's 414)
};

class RequestReader {
 public:
  enum class Status { NeedMore, Complete, Refused };

  explicit RequestReader(const RequestLimits &limits) : m_limits(limits) {}

  // Reads the request at the start of `in`; call again with more bytes
  // appended to the same `in` (what was read is not read again).
  Status Read(const std::string &in);

  // Complete: the request as passed on, and how many bytes of `in` it took.
  const std::string &Request() const { return m_request; }
  size_t Consumed() const { return m_consumed; }
  // Refused: the HTTP status and why (a sentence for a JSON error).
  int RefusedStatus() const { return m_refused_status; }
  const std::string &Reason() const { return m_reason; }
  // True once, when the head is in and its client waits for "100 Continue".
  bool ContinueDue();

  // Ready for the next request on the connection.
  void Reset() { *this = RequestReader(m_limits); }

 private:
  enum class Chunk { Size, Data, DataEnd, Trailer, Done };
  Status ReadHead(const std::string &in);
  Status ReadChunked(const std::string &in);
  Status Refuse(int status, std::string reason);
  Status Finish(size_t consumed);

  RequestLimits m_limits;
  Status m_status = Status::NeedMore;
  size_t m_searched = 0;            // where the search for the head's end resumes
  size_t m_lines = 0;               // line ends seen before m_searched
  size_t m_head_size = 0;           // 0 until the head is in
  std::vector<std::string> m_kept;  // request line and header lines passed on
  bool m_chunked = false;
  size_t m_length = 0;  // Content-Length, when not chunked
  bool m_expects_continue = false;
  bool m_continue_sent = false;
  Chunk m_chunk = Chunk::Size;
  size_t m_scan = 0;  // chunked: next byte of `in` to decode
  size_t m_chunk_left = 0;
  size_t m_trailer_bytes = 0;
  std::string m_body;  // chunked: decoded so far
  std::string m_request;
  size_t m_consumed = 0;
  int m_refused_status = 0;
  std::string m_reason;
};

}  // namespace semhost
