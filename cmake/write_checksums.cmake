# Run by the install step with SE_SUM_FILES set: writes SHA256SUMS beside the
# installed files, in sha256sum's format ("<hash>  <name>"), sorted by name.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(names ${SE_SUM_FILES})
list(SORT names)
set(text "")
foreach(name IN LISTS names)
  file(SHA256 "${root}/${name}" hash)
  string(APPEND text "${hash}  ${name}\n")
endforeach()
file(WRITE "${root}/SHA256SUMS" "${text}")
