// What this build of semhost is: the project's version, the commit it was
// built from (when built from a git checkout) and the target it runs on.
#pragma once

#include <string>

namespace semhost {

// "1.0.1"
const char *ProjectVersion();

// The text of semhost --version, lines without a final line end:
//   semhost 1.0.1
//   commit 3f3fa91c2a1b        (left out outside a checkout; "-dirty" after
//                               it when tracked files differed from the commit)
//   target windows-x86 (Release)
std::string VersionText();

}  // namespace semhost
