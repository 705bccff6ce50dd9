#include "host/core/output_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "host/core/host_error.h"
#include "host/core/native_path.h"

namespace semhost {

namespace fs = std::filesystem;

namespace {

constexpr size_t kSlotBytes = 4096;  // the longest temporary name a stop handler removes, in bytes

#if defined(_WIN32)
constexpr int kCreateFlags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
int OpenNew(const char *path) { return _wopen(WindowsPath(path).c_str(), kCreateFlags, _S_IREAD | _S_IWRITE); }
int CloseFile(int fd) { return _close(fd); }
// Called from a stop handler too, so nothing is allocated: the temporary
// names are kept in the system's form already (see PendingOutput).
int RemoveFile(const char *path) {
  wchar_t wide[kSlotBytes];
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, kSlotBytes) == 0) return -1;
  return _wunlink(wide);
}
bool Writable(const std::string &path) { return _waccess(WindowsPath(path).c_str(), 2) == 0; }
#else
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
int OpenNew(const char *path) { return open(path, kCreateFlags, 0666); }
int CloseFile(int fd) { return close(fd); }
int RemoveFile(const char *path) { return unlink(path); }
bool Writable(const std::string &path) { return access(path.c_str(), W_OK) == 0; }
#endif

constexpr size_t kNameMax = 255;  // bytes in one name, on every file system semhost writes to

// The same file by any path, link or name, when both exist.
bool SameFile(const std::string &a, const std::string &b) {
  const fs::path na = NativePath(a), nb = NativePath(b);
  std::error_code e1, e2;
  if (KindOf(a) == FileKind::None || KindOf(b) == FileKind::None)
    return fs::absolute(na, e1).lexically_normal() == fs::absolute(nb, e2).lexically_normal();
  std::error_code e;
  return fs::equivalent(na, nb, e) && !e;
}

// The file a chain of links ends at (the path itself when it is no link).
fs::path FollowLinks(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code e;
    if (!fs::is_symlink(fs::symlink_status(path, e))) return path;
    const fs::path to = fs::read_symlink(path, e);
    if (e) return path;
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  return path;
}

// The temporary files in progress, for a signal handler to remove: fixed
// slots, written before they are marked used, read without allocating.
constexpr int kSlots = 8;
char g_slot_path[kSlots][kSlotBytes];
std::atomic<bool> g_slot_used[kSlots];
std::atomic<int> g_slots_held{0};

#if defined(_WIN32)
constexpr int kStopSignals[] = {SIGINT, SIGTERM};
using Handler = void (*)(int);
Handler g_previous[sizeof kStopSignals / sizeof *kStopSignals];
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[sizeof kStopSignals / sizeof *kStopSignals];
#endif

extern "C" void RemoveTemporariesAndExit(int signal) {
  RemovePendingOutputs();
  _exit(128 + signal);
}

// While any temporary file exists, a stop by signal removes it first and ends
// with status 128 + the signal; a signal the caller ignores stays ignored.
void HoldStopSignals() {
  if (g_slots_held++ != 0) return;
  for (size_t i = 0; i < sizeof kStopSignals / sizeof *kStopSignals; ++i) {
#if defined(_WIN32)
    g_previous[i] = std::signal(kStopSignals[i], RemoveTemporariesAndExit);
    if (g_previous[i] == SIG_IGN) std::signal(kStopSignals[i], SIG_IGN);
#else
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndExit;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
    sigaction(kStopSignals[i], nullptr, &g_previous[i]);
    if (g_previous[i].sa_handler != SIG_IGN) sigaction(kStopSignals[i], &action, nullptr);
#endif
  }
}

void ReleaseStopSignals() {
  if (--g_slots_held != 0) return;
  for (size_t i = 0; i < sizeof kStopSignals / sizeof *kStopSignals; ++i) {
#if defined(_WIN32)
    std::signal(kStopSignals[i], g_previous[i]);
#else
    sigaction(kStopSignals[i], &g_previous[i], nullptr);
#endif
  }
}

void BlockStopSignals(bool block) {
#if defined(_WIN32)
  (void)block;
#else
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
#endif
}

int TakeSlot(const std::string &path) {
  if (path.size() >= kSlotBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (g_slot_used[i].load()) continue;
    std::memcpy(g_slot_path[i], path.c_str(), path.size() + 1);
    g_slot_used[i].store(true);
    return i;
  }
  return -1;
}

void FreeSlot(int &slot) {
  if (slot < 0) return;
  g_slot_used[slot].store(false);
  slot = -1;
}

// Eight letters no other process can guess.
std::string RandomLetters() {
  static std::mt19937_64 generator([] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32 ^ device()) ^
           static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  }());
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(8, 'x');
  for (char &c : s) c = kLetters[generator() % (sizeof kLetters - 1)];
  return s;
}

// ".<stem>.semhost-XXXXXXXX<ext>", the stem shortened (at a character's
// start) so the name stays within what one name may hold.
std::string TemporaryName(const fs::path &target) {
  std::string stem = Utf8Path(target.stem()), ext = Utf8Path(target.extension());
  const std::string middle = ".semhost-" + RandomLetters();
  if (ext.size() > 32) ext.clear();
  const size_t room = kNameMax - 1 - middle.size() - ext.size();
  if (stem.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return "." + stem + middle + ext;
}

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

PendingOutput::PendingOutput(const std::string &target, const std::vector<std::string> &inputs,
                             const std::vector<std::string> &other_outputs)
    : m_target(target) {
  for (const auto &in : inputs)
    if (!in.empty() && SameFile(target, in))
      throw HostError("refusing to write '" + target + "': it is the input '" + in + "'");
  for (const auto &out : other_outputs)
    if (!out.empty() && SameFile(target, out))
      throw HostError("refusing to write '" + target + "' twice (also named as '" + out + "')");
  if (KindOf(target) == FileKind::Folder) throw HostError("cannot write '" + target + "': it is a folder");
  // A link is written through: its target is the file replaced.
  const fs::path final_path = FollowLinks(NativePath(target));
  if (Utf8Path(final_path.filename()).size() > kNameMax)
    throw HostError("cannot write '" + target + "': " + Reason(ENAMETOOLONG));
  m_final = Utf8Path(final_path);
  FileStatus st;
  if (StatFile(m_final, st) == 0 && !S_ISREG(st.st_mode)) {
    // A device or pipe takes the bytes as they come: nothing to rename over it.
    if (!Writable(m_final)) throw HostError("cannot write '" + target + "': " + Reason(errno));
    m_temporary = m_final;
    m_direct = true;
    return;
  }
  HoldStopSignals();
  for (int attempt = 0;; ++attempt) {
    // Kept in the system's form (a long one as `\\?\`): the stop handler
    // removes it as it is.
    const std::string name = Utf8Path(final_path.parent_path() / NativePath(TemporaryName(final_path)));
    m_temporary = Utf8Path(NativePath(name));
    // A stop between creating the file and noting it would leave it behind.
    BlockStopSignals(true);
    const int fd = OpenNew(m_temporary.c_str());
    const int error = errno;
    if (fd >= 0) m_slot = TakeSlot(m_temporary);
    BlockStopSignals(false);
    if (fd >= 0) {
      CloseFile(fd);
      break;
    }
    if (error != EEXIST || attempt == 100) {
      m_temporary.clear();
      ReleaseStopSignals();
      throw HostError("cannot write '" + target + "': " + Reason(error));
    }
  }
}

PendingOutput::~PendingOutput() {
  if (m_direct || m_temporary.empty()) return;
  if (!m_committed) RemoveFile(m_temporary.c_str());
  FreeSlot(m_slot);
  ReleaseStopSignals();
}

void PendingOutput::Commit() {
  if (m_direct) {
    m_committed = true;
    return;
  }
  std::error_code e;
  fs::rename(NativePath(m_temporary), NativePath(m_final), e);
  if (e) throw HostError("cannot write '" + m_target + "': " + e.message());
  m_committed = true;
  FreeSlot(m_slot);
}

HostError PendingOutput::Failed(const HostError &error) const {
  std::string message = error.what();
  if (m_direct) return HostError(message);
  const std::string quoted = "'" + m_temporary + "'";
  for (size_t at = message.find(quoted); at != std::string::npos; at = message.find(quoted, at + 1))
    message.replace(at, quoted.size(), "'" + m_target + "'");
  return HostError(message);
}

bool WrittenDirectly(const std::string &target) {
  std::error_code e;
  const fs::file_status st = fs::status(NativePath(target), e);
  return !e && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
}

void RemovePendingOutputs() {
  for (int i = 0; i < kSlots; ++i)
    if (g_slot_used[i].load()) RemoveFile(g_slot_path[i]);
}

}  // namespace semhost
