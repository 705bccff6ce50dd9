// An output file that never costs the user an earlier one: the target is
// checked before any work (not one of the inputs, by any path or link; its
// folder writable, proven by creating the temporary file beside it), written
// under that temporary name, and renamed over the target only once complete.
// A run that fails leaves the target as it was and removes the temporary file;
// so does a stop by SIGINT, SIGTERM or SIGHUP (the process then ends with
// 128 + the signal). The temporary name is unpredictable and created only
// where nothing, not even a link, stands. A link is written through (the file
// it ends at is replaced); a device or pipe is written directly.
#pragma once

#include <string>
#include <vector>

#include "host/core/host_error.h"

namespace semhost {

class PendingOutput {
 public:
  // Throws HostError when `target` names one of `inputs` or one of
  // `other_outputs`, or cannot be written.
  PendingOutput(const std::string &target, const std::vector<std::string> &inputs,
                const std::vector<std::string> &other_outputs = {});
  ~PendingOutput();
  PendingOutput(const PendingOutput &) = delete;
  PendingOutput &operator=(const PendingOutput &) = delete;

  // Where to write now: beside the target, with the same extension.
  const std::string &Path() const { return m_temporary; }
  // Puts the written file in the target's place.
  void Commit();
  // `error` from writing Path(), naming the target the user gave instead.
  HostError Failed(const HostError &error) const;

 private:
  std::string m_target, m_final, m_temporary;
  bool m_committed = false, m_direct = false;
  int m_slot = -1;
};

// Whether `target` (through any links) is a device or named pipe, which an
// output writes directly: something already there that is no file or folder.
bool WrittenDirectly(const std::string &target);

// Removes every temporary file in progress, for a process about to end at
// once: allocates nothing and takes no lock, so a signal handler may call it.
void RemovePendingOutputs();

}  // namespace semhost
