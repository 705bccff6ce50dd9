// An output file that never costs the user an earlier one: the target is
// checked before any work (not one of the inputs, by any path or link; its
// folder writable, proven by creating the temporary file beside it), written
// under that temporary name, and renamed over the target only once complete.
// A run that fails leaves the target as it was and removes the temporary file.
#pragma once

#include <string>
#include <vector>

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
  const std::string &Target() const { return m_target; }
  // Puts the written file in the target's place.
  void Commit();

 private:
  std::string m_target, m_temporary;
  bool m_committed = false;
};

}  // namespace semhost
