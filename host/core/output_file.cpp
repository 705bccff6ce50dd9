#include "host/core/output_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define SEMHOST_PID _getpid()
#else
#include <unistd.h>
#define SEMHOST_PID getpid()
#endif

#include "host/core/host_error.h"

namespace semhost {

namespace fs = std::filesystem;

namespace {

// The same file by any path, link or name, when both exist.
bool SameFile(const std::string &a, const std::string &b) {
  std::error_code e1, e2;
  if (!fs::exists(a, e1) || !fs::exists(b, e2)) return fs::absolute(a, e1).lexically_normal() == fs::absolute(b, e2).lexically_normal();
  std::error_code e;
  return fs::equivalent(a, b, e) && !e;
}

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
  std::error_code e;
  if (fs::is_directory(target, e)) throw HostError("cannot write '" + target + "': it is a folder");
  const fs::path path(target);
  m_temporary = (path.parent_path() / ("." + path.stem().string() + ".semhost-" + std::to_string(SEMHOST_PID) +
                                       path.extension().string()))
                    .string();
  std::FILE *f = std::fopen(m_temporary.c_str(), "wb");
  if (!f) throw HostError("cannot write '" + target + "': its folder does not take new files");
  std::fclose(f);
}

PendingOutput::~PendingOutput() {
  if (m_committed) return;
  std::error_code e;
  fs::remove(m_temporary, e);
}

void PendingOutput::Commit() {
  std::error_code e;
  fs::rename(m_temporary, m_target, e);
  if (e) throw HostError("cannot write '" + m_target + "': " + e.message());
  m_committed = true;
}

}  // namespace semhost
