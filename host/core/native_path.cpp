/*
 * Turns UTF-8 names and arguments into the form the system takes, and back. On Windows, names
 * bound for the system pass through WindowsPath, which widens them and picks the plain or long
 * form; OpenFile, StatFile and NativePath build on it, and KindOf builds on StatFile. Elsewhere
 * the same functions hand the bytes straight on. WindowsCommandLine is plain text work and is
 * built on all platforms.
 */
#include "host/core/native_path.h"

#include <cerrno>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace semhost {

FileKind KindOf(const std::string &utf8) {
  FileStatus st;
  if (StatFile(utf8, st) != 0) return FileKind::None;
  // stat follows symbolic links where it is the call used, so a link there gives the kind of its
  // target.
  return S_ISREG(st.st_mode) ? FileKind::Regular : S_ISDIR(st.st_mode) ? FileKind::Folder : FileKind::Other;
}

std::string WindowsCommandLine(const std::vector<std::string> &args) {
  std::string line;
  for (const std::string &arg : args) {
    if (!line.empty()) line += ' ';
    // An empty word needs its quotes, or it would vanish from the command line and shift the words
    // after it.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    // Backslashes are literal except in a run before a quote, where each
    // pair gives one: so a run before a quote of the word, or before the
    // closing quote, is doubled.
    line += '"';
    size_t backslashes = 0;
    for (const char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // One backslash before a quote becomes three: two that read as one, and one that makes the
      // quote literal. Before another character the run goes out at its own length.
      line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      line += c;
      backslashes = 0;
    }
    // A word that ends in one backslash gets two here; with just one, the closing quote would be
    // read as part of the word.
    line.append(2 * backslashes, '\\');
    line += '"';
  }
  return line;
}

#if defined(_WIN32)

std::wstring Widen(const std::string &utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. The length is passed explicitly, so no terminator is counted; a
  // failed call gives 0 and so an empty result.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string Narrow(const std::wstring &wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

std::wstring WindowsPath(const std::string &utf8) {
  const std::wstring wide = Widen(utf8);
  // Already in one of the system's own forms: a long path, or a device.
  if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // With no buffer the size returned includes the terminator, hence the - 1: a full path of 247
  // characters stays plain, one of 248 goes on.
  if (size == 0 || size - 1 <= kPlainPathLimit) return wide;
  // `\\?\` turns off the system's own clean-up of the name (separators,
  // "." and "..", trailing dots): the full path made here has had it.
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
  // On success this length leaves the terminator out, so one that reaches `size` means the path
  // grew between the two calls.
  if (length == 0 || length >= size) return wide;
  full.resize(length);
  // A share keeps its server name but loses its two leading backslashes: `\\server\share\f`
  // becomes `\\?\UNC\server\share\f`.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::filesystem::path NativePath(const std::string &utf8) { return std::filesystem::path(WindowsPath(utf8)); }

std::string Utf8Path(const std::filesystem::path &path) { return Narrow(path.native()); }

std::FILE *OpenFile(const std::string &utf8, const char *mode) {
  return _wfopen(WindowsPath(utf8).c_str(), Widen(mode).c_str());
}

int StatFile(const std::string &utf8, FileStatus &st) {
  const std::wstring path = WindowsPath(utf8);
  if (path.rfind(L"\\\\?\\", 0) != 0) return _wstat64(path.c_str(), &st);
  // The C runtime's stat refuses a `\\?\` name (its '?' reads as a
  // wildcard): the same answers, from the system.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return -1;
  }
  // Only the mode and size are filled below; the other fields, times included, stay zero for a
  // long name.
  st = FileStatus{};
  const bool folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  const bool read_only = data.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  st.st_mode = static_cast<decltype(st.st_mode)>((folder ? _S_IFDIR | _S_IEXEC : _S_IFREG) | _S_IREAD |
                                                 (read_only ? 0 : _S_IWRITE));
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined; a high part of 1
  // and a low part of 0 give 4294967296.
  st.st_size = static_cast<int64_t>(static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
  return 0;
}

std::vector<std::string> ProgramArguments(int argc, char **argv) {
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
  // The array and its strings are one block, so one call frees both.
  LocalFree(wide);
  return args;
}

Utf8Console::Utf8Console() : m_previous(GetConsoleOutputCP()) {
  // A code page of 0 means there is no console to set; the destructor repeats this test, so it
  // restores only what was changed here.
  if (m_previous != 0 && m_previous != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
}

Utf8Console::~Utf8Console() {
  if (m_previous != 0 && m_previous != CP_UTF8) SetConsoleOutputCP(m_previous);
}

#else

std::filesystem::path NativePath(const std::string &utf8) { return std::filesystem::path(utf8); }

std::string Utf8Path(const std::filesystem::path &path) { return path.native(); }

std::FILE *OpenFile(const std::string &utf8, const char *mode) { return std::fopen(utf8.c_str(), mode); }

int StatFile(const std::string &utf8, FileStatus &st) { return stat(utf8.c_str(), &st); }

std::vector<std::string> ProgramArguments(int argc, char **argv) { return std::vector<std::string>(argv, argv + argc); }

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

#endif

}  // namespace semhost
