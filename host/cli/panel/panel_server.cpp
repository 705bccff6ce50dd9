/*
 * Puts a poll thread and a pool of workers between httplib's accept loop and its request handling.
 * Accepted sockets are queued for the poll thread, which reads each request whole before a worker
 * gets the connection, so a slow sender holds no worker. The worker lets httplib answer through a
 * ServedStream, then hands the connection back for the next request or for closing. m_mutex guards
 * the lists they share, methods ending in Locked need it held, and a byte in the m_wake pipe ends
 * the poll early.
 */
#include "host/cli/panel/panel_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host/core/host_error.h"

namespace semhost {

namespace {

// A refused connection's answer gets this long to reach its client while
// what it still sends is read and dropped (closing at once could reset the
// connection before the answer is read).
constexpr std::chrono::milliseconds kLinger{1000};
// One connection may take 8 reads of 16 KiB, 128 KiB in all, before the others get their turn.
constexpr size_t kReadChunk = 16 * 1024;
constexpr int kReadsAtOnce = 8;
constexpr int kBacklog = 512;

// Every answer, the server's own refusals too: nothing may frame the panel,
// nothing is cached, and a type is what it says.
const httplib::Headers &CommonHeaders() {
  static const httplib::Headers headers = {
      {"Content-Security-Policy", "frame-ancestors 'none'"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

// The reason phrase for answers written by RefuseLocked; another status gets "Error", so the
// status line stays complete.
const char *StatusText(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// httplib's accept loop hands each connection straight to the poll thread.
class Inline : public httplib::TaskQueue {
 public:
  // Runs the task on the accepting thread itself; that is quick, because process_and_close_socket
  // only queues the socket and wakes the poll thread.
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// Clamped at 0 because poll() takes a negative timeout as "wait for ever". Fractions of a
// millisecond are cut off.
int Millis(std::chrono::steady_clock::duration d) {
  return static_cast<int>(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

}  // namespace

// One client connection. It goes from Idle to Reading at the first byte, to Serving once the
// request is whole, and back to Idle after the answer; a refusal leads to Closing instead.
struct PanelServer::Connection {
  enum class Phase { Idle, Reading, Serving, Closing };
  Connection(int f, std::string p, int port, const RequestLimits &limits)
      : fd(f), peer(std::move(p)), peer_port(port), reader(limits) {}
  // Becomes -1 when DropLocked closes it; a holder of the shared pointer can still test that.
  int fd;
  std::string peer;
  int peer_port;
  // While this is Serving, the poll thread neither reads, refuses nor drops the connection, so the
  // worker can use fd and request without the lock.
  Phase phase = Phase::Idle;
  Clock::time_point since;  // Idle: since when; Reading: the request's first byte; Closing: the answer
  std::string in;           // read, not yet passed on
  RequestReader reader;
  std::string request;  // the one a worker serves
};

// What httplib reads and writes for one request: the request read whole,
// then the connection itself for the answer.
class ServedStream : public httplib::Stream {
 public:
  ServedStream(int fd, const std::string &request, const std::string &peer, int peer_port,
               std::chrono::milliseconds write_timeout)
      : m_fd(fd), m_request(request), m_peer(peer), m_peer_port(peer_port), m_timeout(Millis(write_timeout)) {}

  bool is_readable() const override { return m_read < m_request.size(); }
  bool is_writable() const override {
    pollfd p{m_fd, POLLOUT, 0};
    return poll(&p, 1, m_timeout) > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
  }
  ssize_t read(char *ptr, size_t size) override {
    // At the end of the request n is 0, which httplib takes as the end of the input, so it never
    // reads from the socket itself.
    const size_t n = std::min(size, m_request.size() - m_read);
    std::memcpy(ptr, m_request.data() + m_read, n);
    m_read += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char *ptr, size_t size) override {
    for (size_t done = 0; done < size;) {
      // The flags turn a vanished client into an error instead of SIGPIPE, and a full buffer into
      // EAGAIN. is_writable() then waits for room, up to m_timeout for each wait rather than for
      // the whole answer.
      const ssize_t n = send(m_fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!is_writable()) return -1;
      } else {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    ip = m_peer;
    port = m_peer_port;
  }
  void get_local_ip_and_port(std::string &ip, int &port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    char text[INET6_ADDRSTRLEN] = "";
    port = 0;
    // If the call fails or the address is not IPv4, the caller gets an empty address and port 0.
    if (getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) == 0 && a.ss_family == AF_INET) {
      const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
      inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
      port = ntohs(v4.sin_port);
    }
    ip = text;
  }
  socket_t socket() const override { return m_fd; }

 private:
  int m_fd;
  // Refers into the Connection, as m_peer does; the shared pointer held in WorkLoop keeps both
  // alive while the stream is used.
  const std::string &m_request;
  size_t m_read = 0;
  const std::string &m_peer;
  int m_peer_port;
  int m_timeout;
};

PanelServer::PanelServer(const ServerLimits &limits) : m_limits(limits) {
  new_task_queue = [] { return new Inline; };
  set_default_headers(CommonHeaders());
  // Whole seconds, at least 1: 500 ms becomes 1 and 2500 ms becomes 2. PollLoop applies the
  // unrounded limit.
  set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits.keep_alive).count()));
  set_payload_max_length(limits.request.body_bytes);
  // The pipe must exist before the threads start, since they use it at once. Being non-blocking,
  // it lets PollLoop drain it until empty and keeps Wake from ever waiting.
  if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
    throw HostError(std::string("cannot start the panel: ") + std::strerror(errno));
  m_poller = std::thread([this] { PollLoop(); });
  for (size_t i = 0; i < limits.workers; ++i) m_workers.emplace_back([this] { WorkLoop(); });
}

PanelServer::~PanelServer() {
  stop();
  Close();
}

bool PanelServer::BindToPort(const std::string &host, int port) {
  // The second listen() on the bound socket sets the longer backlog.
  return bind_to_port(host, port) && ::listen(svr_sock_, kBacklog) == 0;
}

int PanelServer::BindToAnyPort(const std::string &host) {
  const int port = bind_to_any_port(host);
  return port > 0 && ::listen(svr_sock_, kBacklog) == 0 ? port : -1;
}

// Called by httplib for each accepted socket. Despite the name it closes the socket only when the
// server is closing; otherwise the poll thread takes it over.
bool PanelServer::process_and_close_socket(socket_t sock) {
  {
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_closing) {
      ::close(sock);
      return false;
    }
    m_incoming.push_back(sock);
  }
  Wake();
  return true;
}

void PanelServer::Wake() {
  // The result can be ignored: if the pipe is full, bytes that will wake the poll thread are
  // already in it.
  const char byte = 1;
  (void)!::write(m_wake[1], &byte, 1);
}

// Later calls return at once. The order matters: the flag is set and the sockets are shut down so
// that no thread stays blocked, then the threads are joined, and only then are the descriptors
// closed, when nobody can still be using them. It must not run on the poll thread or a worker,
// which would join itself.
void PanelServer::Close() {
  {
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_closing) return;
    m_closing = true;
    for (const auto &c : m_connections) ::shutdown(c->fd, SHUT_RDWR);  // a worker's write fails at once
  }
  Wake();
  m_work.notify_all();
  m_poller.join();
  for (auto &w : m_workers) w.join();
  std::lock_guard<std::mutex> l(m_mutex);
  for (const auto &c : m_connections) ::close(c->fd);
  for (int fd : m_incoming) ::close(fd);
  m_connections.clear();
  m_incoming.clear();
  ::close(m_wake[0]);
  ::close(m_wake[1]);
}

void PanelServer::WorkLoop() {
  for (;;) {
    std::shared_ptr<Connection> c;
    {
      std::unique_lock<std::mutex> l(m_mutex);
      m_work.wait(l, [&] { return m_closing || !m_ready.empty(); });
      if (m_closing) return;
      c = m_ready.front();
      m_ready.pop_front();
    }
    ServedStream stream(c->fd, c->request, c->peer, c->peer_port, m_limits.write_timeout);
    bool closed = false, served = false;
    try {
      // The first false says that this need not be the connection's last request. If an exception
      // escapes, served stays false, so the connection is dropped and the worker lives on.
      served = process_request(stream, false, closed, nullptr);
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> l(m_mutex);
      // Handed back rather than closed here, so that the poll thread alone changes the connection
      // list while the server runs. True keeps the connection for another request.
      m_returned.emplace_back(c, served && !closed);
    }
    Wake();
  }
}

// Each round takes in new and returned connections, applies the time limits and builds the poll
// list under the lock, polls without it, then locks again to read what arrived.
void PanelServer::PollLoop() {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Connection>> polled;
  for (;;) {
    int timeout = 1000;
    {
      std::lock_guard<std::mutex> l(m_mutex);
      if (m_closing) return;
      const Clock::time_point now = Clock::now();
      for (int fd : m_incoming) AdmitLocked(fd, now);
      m_incoming.clear();
      for (auto &r : m_returned) {
        if (!r.second) {
          DropLocked(r.first);
          continue;
        }
        r.first->phase = Connection::Phase::Idle;
        r.first->since = now;
        AdvanceLocked(r.first, now);  // a request sent right behind the last one
      }
      m_returned.clear();

      // fds and polled run in parallel. Entry 0 is the wake pipe, with no connection, so the
      // reading below starts at 1.
      fds.assign(1, pollfd{m_wake[0], POLLIN, 0});
      polled.assign(1, nullptr);
      // Loops over a copy because DropLocked erases from m_connections.
      for (const auto &c : std::vector<std::shared_ptr<Connection>>(m_connections)) {
        using Phase = Connection::Phase;
        if (c->phase == Phase::Serving) continue;
        const auto limit = c->phase == Phase::Idle      ? m_limits.keep_alive
                           : c->phase == Phase::Reading ? m_limits.request_deadline
                                                        : kLinger;
        const Clock::time_point due = c->since + limit;
        // An overdue request is answered with 408 and its connection stays in the poll list as
        // Closing. An overdue Idle or Closing connection is dropped, and the test below skips it.
        if (due <= now) {
          if (c->phase == Phase::Reading)
            RefuseLocked(
                c, 408,
                "the request did not arrive within " + std::to_string(m_limits.request_deadline.count() / 1000) + " s",
                now);
          else
            DropLocked(c);
          if (c->phase != Phase::Closing || c->fd < 0) continue;
        }
        // limit may still be the one for Reading after a 408, hence the second look at the phase.
        // The added 1 makes up for Millis rounding down: with 0.4 ms left, poll waits 1 ms instead
        // of returning at once over and over.
        timeout = std::min(timeout, Millis(c->since + (c->phase == Phase::Closing ? kLinger : limit) - now) + 1);
        fds.push_back(pollfd{c->fd, POLLIN, 0});
        polled.push_back(c);
      }
    }

    // An interrupting signal is normal; any other failure pauses 10 ms so that a lasting one does
    // not spin the loop.
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    char drain[64];
    // Bytes left in the pipe would end the next poll at once. Nothing is lost by draining, since
    // the queues are filled before Wake and are looked at again at the top of the loop.
    while (::read(m_wake[0], drain, sizeof drain) > 0) {
    }
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_closing) return;
    const Clock::time_point now = Clock::now();
    // Any event counts, errors and hang-ups too: recv in ReadLocked finds out which it was.
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents && polled[i]->fd >= 0) ReadLocked(polled[i], now);
  }
}

void PanelServer::AdmitLocked(int fd, Clock::time_point now) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  // Stays "?" if the peer's address cannot be had, so such connections share one count in
  // m_per_client.
  char text[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
    if (a.ss_family == AF_INET) {
      const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
      inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
      port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
      inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
      port = ntohs(v6.sin6_port);
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto c = std::make_shared<Connection>(fd, text, port, m_limits.request);
  c->since = now;
  // The client's own limit comes first and is met by dropping one of that client's connections, so
  // a busy client does not push out others. Only then is the total checked, where anyone's may go.
  if ((m_per_client[c->peer] >= m_limits.per_client && !GiveWayLocked(&c->peer)) ||
      (m_connections.size() >= m_limits.connections && !GiveWayLocked(nullptr))) {
    // Every connection of this client is being answered: this one waits its turn elsewhere.
    m_connections.push_back(c);
    // A refused connection is listed and counted too, because it lingers in Closing and DropLocked
    // will subtract it.
    ++m_per_client[c->peer];
    RefuseLocked(c, 503, "too many connections from " + c->peer, now);
    return;
  }
  m_connections.push_back(c);
  ++m_per_client[c->peer];
}

// Closes the connection (of `peer`, or of anyone) that has waited longest
// for its request; false when every one is being answered.
bool PanelServer::GiveWayLocked(const std::string *peer) {
  std::shared_ptr<Connection> oldest;
  for (const auto &c : m_connections)
    if (c->phase != Connection::Phase::Serving && (!peer || c->peer == *peer) && (!oldest || c->since < oldest->since))
      oldest = c;
  if (!oldest) return false;
  DropLocked(oldest);
  return true;
}

void PanelServer::ReadLocked(const std::shared_ptr<Connection> &c, Clock::time_point now) {
  char buffer[kReadChunk];
  for (int i = 0; i < kReadsAtOnce; ++i) {  // then the others' turn
    const ssize_t n = recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return DropLocked(c);  // the client went (or its connection failed)
    // The answer has been sent, so these bytes are read only to be thrown away.
    if (c->phase == Connection::Phase::Closing) continue;
    c->in.append(buffer, static_cast<size_t>(n));
    AdvanceLocked(c, now);
    if (c->phase == Connection::Phase::Serving) return;  // what follows is the next request's
  }
}

void PanelServer::AdvanceLocked(const std::shared_ptr<Connection> &c, Clock::time_point now) {
  using Phase = Connection::Phase;
  // Leaves a connection Idle when nothing is buffered, so one back from a worker starts its
  // keep-alive wait.
  if ((c->phase != Phase::Idle && c->phase != Phase::Reading) || c->in.empty()) return;
  if (c->phase == Phase::Idle) {
    c->phase = Phase::Reading;
    // The request deadline runs from the first byte; later bytes do not extend it.
    c->since = now;
  }
  switch (c->reader.Read(c->in)) {
    case RequestReader::Status::NeedMore:
      // A client that sent "Expect: 100-continue" may hold back its body until it gets this
      // interim answer.
      if (c->reader.ContinueDue()) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)send(c->fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      return;
    case RequestReader::Status::Refused:
      return RefuseLocked(c, c->reader.RefusedStatus(), c->reader.Reason(), now);
    case RequestReader::Status::Complete:
      // The request is taken before the buffer and the reader are cleared for the next one. Only
      // the consumed bytes go: what a client sent beyond them waits in c->in until PollLoop gets
      // the connection back.
      c->request = c->reader.Request();
      c->in.erase(0, c->reader.Consumed());
      c->reader.Reset();
      c->phase = Phase::Serving;
      m_ready.push_back(c);
      m_work.notify_one();
      return;
  }
}

void PanelServer::RefuseLocked(const std::shared_ptr<Connection> &c, int status, const std::string &reason,
                               Clock::time_point now) {
  // The reason may hold bytes that are not UTF-8; replacing them keeps dump() from throwing.
  const std::string body =
      nlohmann::json({{"error", reason}}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  for (const auto &h : CommonHeaders()) answer += h.first + ": " + h.second + "\r\n";
  answer += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
  (void)send(c->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);  // fits the socket's buffer
  ::shutdown(c->fd, SHUT_WR);
  // Only the sending side is shut down, so the connection can linger for kLinger from now. The
  // swap releases the buffer's memory, which clear() need not do.
  c->phase = Connection::Phase::Closing;
  c->since = now;
  std::string().swap(c->in);
  c->reader.Reset();
}

// Connections are dropped here alone while the server runs, which keeps m_per_client in step with
// m_connections. A second call does nothing. Callers pass a pointer of their own, not an element
// of m_connections, because c is still used after the erase.
void PanelServer::DropLocked(const std::shared_ptr<Connection> &c) {
  if (c->fd < 0) return;
  ::close(c->fd);
  c->fd = -1;
  m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), c), m_connections.end());
  if (--m_per_client[c->peer] == 0) m_per_client.erase(c->peer);
}

}  // namespace semhost
