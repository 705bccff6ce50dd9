/*
 * Loads a whole file into memory in one read, and reports one it cannot open, size or read as a
 * HostError naming the path.
 */
#include "host/core/file_bytes.h"

#include <fstream>

#include "host/core/host_error.h"
#include "host/core/native_path.h"

namespace semhost {

std::vector<uint8_t> ReadFileBytes(const std::string &path, uint64_t max_bytes, const std::string &what) {
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in) throw HostError("cannot open '" + path + "'");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Checked before the buffer is allocated; a failed tellg gives -1, which must not reach the
  // size_t cast.
  if (size < 0 || static_cast<uint64_t>(size) > max_bytes)
    throw HostError("'" + path + "' is larger than " + what + " semhost reads (" + std::to_string(max_bytes >> 20) +
                    " MiB at most)");
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // An empty file skips the read; a short read sets failbit and throws.
  if (size && !in.read(reinterpret_cast<char *>(bytes.data()), size)) throw HostError("cannot read '" + path + "'");
  return bytes;
}

}  // namespace semhost
