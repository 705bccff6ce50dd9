/*
 * Builds the version texts from constants in the generated headers.
 */
#include "host/core/version.h"

#include "se_build_info.h"
#include "se_version.h"

namespace semhost {

const char *ProjectVersion() { return SE_VERSION; }

std::string VersionText() {
  std::string text = std::string("semhost ") + SE_VERSION;
  // An empty commit drops the whole line, its line break included, so no blank line is left.
  if (SE_COMMIT[0]) text += std::string("\ncommit ") + SE_COMMIT;
  text += std::string("\ntarget ") + SE_BUILD_TARGET;
  if (SE_BUILD_TYPE[0]) text += std::string(" (") + SE_BUILD_TYPE + ")";
  return text;
}

}  // namespace semhost
