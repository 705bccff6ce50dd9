// The host's threads, as the real host has them: one audio thread that runs
// every audio half's calls, and one UI thread per library that runs every GUI
// half's calls (a library's GUI halves share one static GuiPinRef, so they
// must be called one at a time, from one thread). Creating, opening and
// closing an instance happen on the UI thread; in between, its audio half
// belongs to the audio thread.
//
// A HostThread runs one job at a time, handed to it by Run, which waits for
// it: a driver that hands the UI thread "what is due up to the block's end"
// and then the audio thread "the block" runs both halves in lockstep, so a
// file or script gives the same bytes every time.
#pragma once

#include <atomic>
#include <cassert>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace semhost {

// Counts wake-ups between threads; waiting takes no lock (a futex on Linux,
// a kernel semaphore on Windows).
class Semaphore {
 public:
  Semaphore();
  ~Semaphore();
  Semaphore(const Semaphore &) = delete;
  Semaphore &operator=(const Semaphore &) = delete;
  void Post();
  void Wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

class HostThread {
 public:
  HostThread();
  ~HostThread();  // lets the thread finish and joins it
  HostThread(const HostThread &) = delete;
  HostThread &operator=(const HostThread &) = delete;

  // Runs `job` on this thread and returns when it has; what it throws is
  // thrown here. Called on this thread itself, it runs the job at once.
  // Callers on other threads take turns.
  void Run(const std::function<void()> &job);
  // Run in two halves, so the caller can hand work to both threads at once:
  // Start hands `job` over (it must outlive Wait), Wait waits for it and
  // throws what it threw. The same caller calls both, in turn.
  void Start(const std::function<void()> &job);
  void Wait();
  bool IsCurrent() const { return std::this_thread::get_id() == m_id; }
  std::thread::id Id() const { return m_id; }

 private:
  void Loop();

  std::mutex m_callers;  // taken by callers only, never by this thread
  Semaphore m_go, m_done;
  const std::function<void()> *m_job = nullptr;
  std::exception_ptr m_error;
  bool m_stop = false;
  std::thread::id m_id;
  std::thread m_thread;
};

// The two threads of one library's sessions.
struct HostThreads {
  HostThread audio;
  HostThread ui;
};

// Which thread may call into one half. Unbound, any thread may (one-thread
// use: tests, the validator's single-thread checks); bound, a call from
// another thread is a fault of the host's, asserted in debug builds.
class ThreadOwner {
 public:
  void Bind(std::thread::id id) { m_id.store(id, std::memory_order_release); }
  void Unbind() { Bind(std::thread::id()); }
  bool Allows() const {
    const std::thread::id id = m_id.load(std::memory_order_acquire);
    return id == std::thread::id() || id == std::this_thread::get_id();
  }

 private:
  std::atomic<std::thread::id> m_id{};
};

}  // namespace semhost

// A call into a half from a thread that does not own it (debug builds).
#define SEMHOST_ASSERT_OWNER(owner) assert((owner).Allows() && "a call into a half from a thread that does not own it")
