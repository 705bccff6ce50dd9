// The names a shared library exports, read from its file (ELF dynamic symbol
// table) or its mapped image (PE export directory).
#pragma once

#include <string>
#include <vector>

namespace semhost::check {

// Exports by ordinal only are listed as "(N by ordinal)". Fails the running
// check for a file it cannot read; skips it on other platforms.
std::vector<std::string> ExportedNames(const std::string &path);

}  // namespace semhost::check
