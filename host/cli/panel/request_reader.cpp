/*
 * Turns the bytes of one HTTP request, arriving in pieces, into a single request with a plain
 * Content-Length body. Read first has ReadHead find and check the head, then takes the body by its
 * length or through ReadChunked, and Finish puts the result together. Progress is kept as offsets
 * into the caller's buffer, so nothing may be removed from its front before the request is done.
 * Refuse and Finish settle m_status, and Read then repeats that answer until Reset.
 */
#include "host/cli/panel/request_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "host/core/host_error.h"

namespace semhost {

namespace {

// A chunk's size line (with any extensions), and all of a chunked body as
// sent (framing included) next to what it decodes to.
constexpr size_t kChunkLineBytes = 256;
// The raw chunked body may take this many times body_bytes. One-byte chunks ("1", CR LF, the byte,
// CR LF) cost 6 bytes for each decoded one and still fit; long extensions on small chunks run into
// the cap.
constexpr size_t kChunkedFraming = 8;

// tolower is undefined for negative values, which a plain char above 127 can be, hence the cast.
std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string KiB(size_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

}  // namespace

RequestReader::Status RequestReader::Refuse(int status, std::string reason) {
  m_refused_status = status;
  m_reason = std::move(reason);
  return m_status = Status::Refused;
}

RequestReader::Status RequestReader::Read(const std::string &in) {
  if (m_status != Status::NeedMore) return m_status;
  if (!m_head_size) {
    const Status s = ReadHead(in);
    // ReadHead answers NeedMore both for a head still arriving and for one just accepted; only
    // m_head_size tells them apart, and an accepted head goes straight on to its body.
    if (s != Status::NeedMore || !m_head_size) return s;
  }
  if (m_chunked) return ReadChunked(in);
  // The buffer holds at least the head here, so the subtraction cannot wrap. A length of 0
  // completes at once.
  if (in.size() - m_head_size < m_length) return Status::NeedMore;
  m_body = in.substr(m_head_size, m_length);
  return Finish(m_head_size + m_length);
}

bool RequestReader::ContinueDue() {
  // A body that came along with the head has already made the status Complete, so no "100
  // Continue" is due then.
  if (!m_expects_continue || !m_head_size || m_continue_sent || m_status != Status::NeedMore) return false;
  m_continue_sent = true;
  return true;
}

RequestReader::Status RequestReader::ReadHead(const std::string &in) {
  // The blank line may be split between two reads, so the search steps back 3 bytes: with CR LF CR
  // already searched, the LF arriving now still completes the match.
  const size_t end = in.find("\r\n\r\n", m_searched > 3 ? m_searched - 3 : 0);
  const size_t scanned = end == std::string::npos ? in.size() : end + 4;
  // Counts line ends only in bytes not counted before, up to the head's end, so body bytes never
  // count as header lines.
  m_lines += static_cast<size_t>(std::count(in.begin() + static_cast<std::ptrdiff_t>(m_searched),
                                            in.begin() + static_cast<std::ptrdiff_t>(scanned), '\n'));
  m_searched = scanned;
  const std::string too_many = "the request has over " + std::to_string(m_limits.header_lines) + " header lines";
  const std::string too_long = "the request's head is over " + KiB(m_limits.head_bytes);
  if (end == std::string::npos) {
    // The request line has a line end too, hence + 1. Once the blank line is in, it adds another,
    // hence + 2 below: with a limit of 100, a full head has at most 102.
    if (m_lines > m_limits.header_lines + 1) return Refuse(431, too_many);
    if (in.size() > m_limits.head_bytes) return Refuse(431, too_long);
    return Status::NeedMore;
  }
  if (m_lines > m_limits.header_lines + 2) return Refuse(431, too_many);
  if (end + 4 > m_limits.head_bytes) return Refuse(431, too_long);

  bool has_length = false;
  for (size_t at = 0; at <= end;) {
    const size_t eol = in.find("\r\n", at);
    const std::string line = in.substr(at, eol - at);
    at = eol + 2;
    // The line was cut at the first CR LF, so a CR or LF still in it stands alone. Passed on, it
    // could be taken for a line end by the next parser.
    if (line.find_first_of("\r\n") != std::string::npos)
      return Refuse(400, "a line of the request's head ends without CR LF");
    // Only the request line finds m_kept empty; it is kept as it came, before the header checks.
    if (m_kept.empty()) {
      m_kept.push_back(line);
      continue;
    }
    if (line.size() > m_limits.line_bytes)
      return Refuse(431, "a header line is over " + std::to_string(m_limits.line_bytes) + " bytes");
    // Without a colon the whole line becomes the name and the value is empty, so a bare
    // "Content-Length" is refused below.
    const size_t colon = line.find(':');
    const std::string name = Lower(Trimmed(line.substr(0, colon)));
    const std::string value = colon == std::string::npos ? "" : Trimmed(line.substr(colon + 1));
    if (name == "content-length") {
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return Refuse(400, "Content-Length " + Quoted(value) + " is not a length");
      // Up to 15 digits fit 64 bits. Anything longer becomes SIZE_MAX, which the body limit below
      // turns into a 413.
      const size_t length = value.size() > 15 ? SIZE_MAX : std::strtoull(value.c_str(), nullptr, 10);
      // The same length given twice is accepted, even written as "5" and "05".
      if (has_length && length != m_length) return Refuse(400, "the request gives two different lengths");
      has_length = true;
      m_length = length;
    } else if (name == "transfer-encoding") {
      // The framing headers are checked but not put in m_kept, because Finish writes a
      // Content-Length of its own.
      if (Lower(value) != "chunked") return Refuse(501, "Transfer-Encoding " + Quoted(value) + " is not chunked");
      m_chunked = true;
    } else if (name == "expect" && Lower(value) == "100-continue") {
      m_expects_continue = true;
    } else {
      m_kept.push_back(line);
    }
  }
  // Checked after the loop, since the two headers can come in either order.
  if (has_length && m_chunked) return Refuse(400, "the request gives both Content-Length and Transfer-Encoding");
  if (m_length > m_limits.body_bytes) return Refuse(413, "the request body is over " + KiB(m_limits.body_bytes));
  // Set only once every check has passed: a non-zero m_head_size is what tells Read and
  // ContinueDue that the head was accepted.
  m_head_size = end + 4;
  m_scan = m_head_size;
  return Status::NeedMore;
}

// A state machine that keeps its place in m_chunk and m_scan, so a later call resumes in the same
// state. For a body of "5", "hello", "0" and an empty line it goes Size, Data, DataEnd, Size,
// Trailer, then Finish.
RequestReader::Status RequestReader::ReadChunked(const std::string &in) {
  const std::string too_large = "the request body is over " + KiB(m_limits.body_bytes);
  for (;;) {
    if (m_scan - m_head_size > kChunkedFraming * m_limits.body_bytes) return Refuse(413, too_large);
    switch (m_chunk) {
      case Chunk::Size: {
        const size_t eol = in.find("\r\n", m_scan);
        if (eol == std::string::npos || eol - m_scan > kChunkLineBytes) {
          // A line end found too far away means more than 256 bytes are there, so that case falls
          // through to the refusal.
          if (in.size() - m_scan <= kChunkLineBytes) return Status::NeedMore;
          return Refuse(400, "a chunk's size line is over " + std::to_string(kChunkLineBytes) + " bytes");
        }
        // npos is the largest size_t, so without a ';' the minimum is eol. "1a;x=y" gives "1a",
        // which is 26.
        const std::string size = Trimmed(in.substr(m_scan, std::min(eol, in.find(';', m_scan)) - m_scan));
        if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
          return Refuse(400, "chunk size " + Quoted(size) + " is not a hexadecimal number");
        m_chunk_left = std::strtoull(size.c_str(), nullptr, 16);
        // m_body never exceeds the limit, so the subtraction cannot wrap. With 65536 allowed and
        // 65000 decoded, a chunk of 537 is refused before its data arrives.
        if (m_chunk_left > m_limits.body_bytes - m_body.size()) return Refuse(413, too_large);
        m_scan = eol + 2;
        m_chunk = m_chunk_left ? Chunk::Data : Chunk::Trailer;
        break;
      }
      case Chunk::Data: {
        const size_t n = std::min(m_chunk_left, in.size() - m_scan);
        m_body.append(in, m_scan, n);
        m_scan += n;
        m_chunk_left -= n;
        if (m_chunk_left) return Status::NeedMore;
        m_chunk = Chunk::DataEnd;
        break;
      }
      case Chunk::DataEnd:
        if (in.size() - m_scan < 2) return Status::NeedMore;
        if (in.compare(m_scan, 2, "\r\n") != 0) return Refuse(400, "a chunk does not end with CR LF");
        m_scan += 2;
        m_chunk = Chunk::Size;
        break;
      case Chunk::Trailer: {  // trailer lines are read and dropped
        const size_t eol = in.find("\r\n", m_scan);
        // Counts the line with its CR LF, so 2 means the empty line that ends the body. An
        // unfinished line is measured against the limit but added to m_trailer_bytes only when
        // complete, so it is not counted twice.
        const size_t pending = (eol == std::string::npos ? in.size() : eol + 2) - m_scan;
        if (m_trailer_bytes + pending > m_limits.head_bytes)
          return Refuse(431, "the request's trailer is over " + KiB(m_limits.head_bytes));
        if (eol == std::string::npos) return Status::NeedMore;
        m_trailer_bytes += pending;
        m_scan = eol + 2;
        if (pending == 2) return Finish(m_scan);
        break;
      }
      case Chunk::Done:
        return m_status;
    }
  }
}

RequestReader::Status RequestReader::Finish(size_t consumed) {
  m_request.clear();
  for (const std::string &line : m_kept) m_request += line + "\r\n";
  m_request += "Content-Length: " + std::to_string(m_body.size()) + "\r\n\r\n";
  m_request += m_body;
  // Swapping with an empty string gives the memory back, which clear() need not do.
  std::string().swap(m_body);
  m_consumed = consumed;
  m_chunk = Chunk::Done;
  return m_status = Status::Complete;
}

}  // namespace semhost
