/*
 * Runs jobs one at a time on a dedicated thread, over the platform's own semaphore. Start
 * publishes the job and posts m_go, Loop runs it and posts m_done, and Wait collects any
 * exception. The worker takes no lock for m_job, m_error and m_stop: the semaphore posts order
 * their accesses.
 */
#include "host/core/host_threads.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <semaphore.h>
#endif

#include "host/core/host_error.h"

namespace semhost {

#if defined(_WIN32)
struct Semaphore::Impl {
  HANDLE handle = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
};
Semaphore::Semaphore() : m_impl(std::make_unique<Impl>()) {
  if (!m_impl->handle) throw HostError("cannot make a semaphore for the host's threads");
}
Semaphore::~Semaphore() { CloseHandle(m_impl->handle); }
void Semaphore::Post() { ReleaseSemaphore(m_impl->handle, 1, nullptr); }
void Semaphore::Wait() { WaitForSingleObject(m_impl->handle, INFINITE); }
#else
struct Semaphore::Impl {
  sem_t sem;
};
Semaphore::Semaphore() : m_impl(std::make_unique<Impl>()) {
  if (sem_init(&m_impl->sem, 0, 0) != 0) throw HostError("cannot make a semaphore for the host's threads");
}
Semaphore::~Semaphore() { sem_destroy(&m_impl->sem); }
void Semaphore::Post() { sem_post(&m_impl->sem); }
void Semaphore::Wait() {
  // A signal can interrupt sem_wait; without the retry, Wait would return with no post.
  while (sem_wait(&m_impl->sem) != 0 && errno == EINTR) {
  }
}
#endif

HostThread::HostThread() {
  m_thread = std::thread([this] { Loop(); });
  m_id = m_thread.get_id();
}

HostThread::~HostThread() {
  {
    // Waits out a caller between Start and Wait, so the stop cannot overtake its job.
    const std::lock_guard<std::mutex> turn(m_callers);
    m_stop = true;
    m_go.Post();
  }
  m_thread.join();
}

void HostThread::Loop() {
  for (;;) {
    m_go.Wait();
    if (m_stop) return;
    try {
      (*m_job)();
    } catch (...) {
      m_error = std::current_exception();
    }
    m_done.Post();
  }
}

void HostThread::Run(const std::function<void()> &job) {
  // Handing over from this thread would make it wait for itself forever.
  if (IsCurrent()) {
    job();
    return;
  }
  Start(job);
  Wait();
}

void HostThread::Start(const std::function<void()> &job) {
  // A std::mutex must be unlocked by the thread that locked it, so Start and Wait need the same
  // thread.
  m_callers.lock();  // until Wait: one caller's job at a time
  m_job = &job;
  m_error = nullptr;
  m_go.Post();
}

void HostThread::Wait() {
  m_done.Wait();
  m_job = nullptr;
  // Taken out before the unlock, because the next caller's Start clears m_error.
  std::exception_ptr error = std::exchange(m_error, nullptr);
  m_callers.unlock();
  if (error) std::rethrow_exception(error);
}

}  // namespace semhost
