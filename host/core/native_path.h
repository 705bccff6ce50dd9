// File names inside semhost are UTF-8 text, kept as the user gave them, on
// every platform; messages quote that text. Only where a name meets the
// system does it take the system's own form, always through these: on
// Windows the wide (UTF-16) form, and for a name whose full path is too long
// for the plain calls the absolute `\\?\` form; elsewhere the bytes as they
// are. The process's own arguments arrive here as UTF-8 too.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace semhost {

// For std::filesystem and the file streams: the system's form of a UTF-8 name.
std::filesystem::path NativePath(const std::string &utf8);
// Back to UTF-8 (a long name keeps the `\\?\` form it was given).
std::string Utf8Path(const std::filesystem::path &path);

// std::fopen for a UTF-8 name.
std::FILE *OpenFile(const std::string &utf8, const char *mode);

// stat for a UTF-8 name: 0 with `st` filled, or -1 with errno set.
#if defined(_WIN32)
using FileStatus = struct _stat64;
#else
using FileStatus = struct stat;
#endif
int StatFile(const std::string &utf8, FileStatus &st);

// What a name is, by StatFile; None when it names nothing or cannot be asked.
enum class FileKind { None, Regular, Folder, Other };
FileKind KindOf(const std::string &utf8);

// The command line that Windows' own splitting (CommandLineToArgvW, the C
// runtime's) turns back into exactly `args`: each word quoted where it must
// be, backslashes before a quote doubled.
std::string WindowsCommandLine(const std::vector<std::string> &args);

// The program's arguments as UTF-8: on Windows read from the wide command
// line (argv there holds them in the ANSI code page, which loses letters),
// elsewhere argv as given.
std::vector<std::string> ProgramArguments(int argc, char **argv);

// On a Windows console, UTF-8 text shows as the letters it holds while this
// lives (the code page before is set back after); nothing elsewhere.
class Utf8Console {
 public:
  Utf8Console();
  ~Utf8Console();
  Utf8Console(const Utf8Console &) = delete;
  Utf8Console &operator=(const Utf8Console &) = delete;

 private:
  unsigned m_previous = 0;
};

#if defined(_WIN32)
// UTF-8 <-> UTF-16 (an invalid sequence becomes U+FFFD).
std::wstring Widen(const std::string &utf8);
std::string Narrow(const std::wstring &wide);
// The wide name for the system's calls: as given while its full path is
// short, else `\\?\` (or `\\?\UNC\`) and the full, normalised path.
std::wstring WindowsPath(const std::string &utf8);
// Past this many characters a full path takes the `\\?\` form (the plain
// calls stop at 260, folders at 248).
inline constexpr size_t kPlainPathLimit = 247;
#endif

}  // namespace semhost
