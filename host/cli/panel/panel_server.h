// The panel's HTTP server: httplib parses, routes and answers, inside the
// panel's own connection handling. One thread polls every connection and
// reads each request whole (RequestReader) before a worker sees it, so a slow
// or stalled client holds no worker; a request's head and body must arrive
// within a deadline of its first byte; each client address may hold a
// bounded number of connections, and so may all of them together (past
// either, the connection that has waited longest for its request gives way);
// and Close() ends every connection at once, whatever it is doing.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/cli/panel/request_reader.h"

namespace semhost {

struct ServerLimits {
  RequestLimits request;
  std::chrono::milliseconds request_deadline{5000};  // head and body, from the request's first byte
  std::chrono::milliseconds keep_alive{1000};        // an idle connection between requests
  std::chrono::milliseconds write_timeout{5000};     // a write the client takes nothing of
  size_t per_client = 64;                            // connections from one address
  size_t connections = 256;                          // all of them (and fds stay below FD_SETSIZE)
  size_t workers = 48;                               // requests answered at once, open event streams included
};

class PanelServer : public httplib::Server {
 public:
  explicit PanelServer(const ServerLimits &limits);
  ~PanelServer() override;

  // Ends every connection now and joins the threads; after stop().
  void Close();

  // httplib's binds, with a listen backlog that takes a burst of connections
  // (httplib's own is 5: past it a client's connect waits on SYN retries,
  // seconds).
  bool BindToPort(const std::string &host, int port);
  int BindToAnyPort(const std::string &host);

 private:
  struct Connection;
  using Clock = std::chrono::steady_clock;

  // Called by httplib's accept loop for each new connection: queued for the
  // poll thread, which takes it on.
  bool process_and_close_socket(socket_t sock) override;

  void PollLoop();
  void WorkLoop();
  void Wake();
  // On the poll thread, under m_mutex:
  void AdmitLocked(int fd, Clock::time_point now);
  void ReadLocked(const std::shared_ptr<Connection> &c, Clock::time_point now);
  void AdvanceLocked(const std::shared_ptr<Connection> &c, Clock::time_point now);
  void RefuseLocked(const std::shared_ptr<Connection> &c, int status, const std::string &reason, Clock::time_point now);
  void DropLocked(const std::shared_ptr<Connection> &c);
  bool GiveWayLocked(const std::string *peer);

  const ServerLimits m_limits;
  std::mutex m_mutex;
  bool m_closing = false;
  std::vector<std::shared_ptr<Connection>> m_connections;  // every open one
  std::map<std::string, size_t> m_per_client;
  std::vector<int> m_incoming;                                           // accepted, not yet taken on
  std::vector<std::pair<std::shared_ptr<Connection>, bool>> m_returned;  // served; keep it open?
  std::deque<std::shared_ptr<Connection>> m_ready;                       // a request read whole, for a worker
  std::condition_variable m_work;
  int m_wake[2] = {-1, -1};
  std::thread m_poller;
  std::vector<std::thread> m_workers;
};

}  // namespace semhost
