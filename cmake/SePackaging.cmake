# What a release installs, and the packages CPack makes of it:
#   Windows: ostinel-corvane-<version>-win32.zip (or -win64): the two .sem,
#     semhost.exe, README.txt, LICENSE, libsndfile's licence and SHA256SUMS
#     over them, in one folder.
#   Linux: a .tar.gz and a .deb: semhost in bin, the modules in
#     lib/<multiarch>/ostinel-corvane, README.txt and the licence in
#     share/doc/ostinel-corvane (packaging/README.linux.txt.in), semhost's
#     man page (packaging/semhost.1.in with each command's help) in share/man.
# Archive members are dated SOURCE_DATE_EPOCH (the commit's time) by
# cmake/cpack_normalize.cmake and the packages rid of packing times by
# cmake/cpack_repack.cmake, so a build of one commit packs the same bytes.
if(WIN32)
  set(se_bin .)
  set(SE_INSTALL_MODULES .)
  set(se_doc .)
else()
  include(GNUInstallDirs)
  set(se_bin ${CMAKE_INSTALL_BINDIR})
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(SE_INSTALL_MODULES lib/${CMAKE_LIBRARY_ARCHITECTURE}/${SE_PACKAGE_NAME})
  else()
    set(SE_INSTALL_MODULES lib/${SE_PACKAGE_NAME})
  endif()
  set(se_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${SE_PACKAGE_NAME})
endif()
# Where the .deb puts the modules, for its README and man page.
set(SE_MODULES_DIR /usr/${SE_INSTALL_MODULES})
if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY)
else()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README.linux.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY)
endif()

install(TARGETS Corvane Ostinel LIBRARY DESTINATION ${SE_INSTALL_MODULES} RUNTIME DESTINATION ${SE_INSTALL_MODULES})
set(se_installed Corvane.sem Ostinel.sem)
if(TARGET semhost)
  install(TARGETS semhost RUNTIME DESTINATION ${se_bin})
  list(APPEND se_installed $<TARGET_FILE_NAME:semhost>)
endif()
if(WIN32)
  # A zip carries no debug information, whatever build it is packed from (the
  # test presets keep it, and the static runtimes bring theirs into a
  # release): strip takes the debug sections alone, and the symbol table,
  # where the load-time check finds a DLL's constructor list, stays. strip
  # dates the PE header it rewrites; SOURCE_DATE_EPOCH=0 keeps the linker's 0.
  # (The Linux packages are stripped whole, below, as Debian's are.)
  if(NOT CMAKE_STRIP)
    message(FATAL_ERROR "no strip for ${CMAKE_SYSTEM_NAME}: the zips would carry debug information")
  endif()
  install(CODE "foreach(f ${se_installed})
      execute_process(COMMAND \"${CMAKE_COMMAND}\" -E env SOURCE_DATE_EPOCH=0
                              \"${CMAKE_STRIP}\" --strip-debug \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${f}\"
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"cannot strip the debug information from \${f}\")
      endif()
    endforeach()")
endif()
install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${se_doc})
list(APPEND se_installed README.txt LICENSE)
if(WIN32 AND TARGET semhost)
  # semhost.exe carries libsndfile (LGPL) linked in: its licence goes with it.
  install(FILES ${SE_MINGW_DEPS}/share/doc/libsndfile/COPYING DESTINATION ${se_doc} RENAME COPYING.libsndfile.txt)
  list(APPEND se_installed COPYING.libsndfile.txt)
endif()

if(WIN32)
  # SHA256SUMS over the folder's other files, in sha256sum's format.
  install(CODE "set(SE_SUM_FILES \"${se_installed}\")")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/write_checksums.cmake)
else()
  # Debian's place for the licence is doc/<package>/copyright.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${se_doc} RENAME copyright)
  # The man page: packaging/semhost.1.in with each command's help, where the program runs here.
  if(TARGET semhost AND NOT CMAKE_CROSSCOMPILING)
    set(man ${PROJECT_BINARY_DIR}/semhost.1)
    add_custom_command(OUTPUT ${man}.gz
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SE_SOURCE_DATE_EPOCH}
              ${CMAKE_COMMAND} -DSEMHOST=$<TARGET_FILE:semhost> -DTEMPLATE=${PROJECT_SOURCE_DIR}/packaging/semhost.1.in
              -DOUTPUT=${man} -DPROJECT_VERSION=${PROJECT_VERSION} -DSE_MODULES_DIR=${SE_MODULES_DIR}
              -DSE_PACKAGE_NAME=${SE_PACKAGE_NAME} -P ${PROJECT_SOURCE_DIR}/cmake/make_manpage.cmake
      COMMAND gzip -9nf ${man}
      DEPENDS semhost ${PROJECT_SOURCE_DIR}/packaging/semhost.1.in ${PROJECT_SOURCE_DIR}/cmake/make_manpage.cmake
      COMMENT "Making semhost's man page"
      VERBATIM)
    add_custom_target(semhost_man ALL DEPENDS ${man}.gz)
    install(FILES ${man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

set(CPACK_PACKAGE_NAME ${SE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${SE_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "The Ostinel and Corvane developers <ostinel@ostinel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ostinel and Corvane modules for a modular synthesizer, and semhost")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvane converts a 1 V/oct pitch into a frequency at audio rate; Ostinel is a one-octave keyboard module.\n\
semhost loads, inspects, runs and validates such modules (.sem) on the command line.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(SE_PACKAGE_FILE_NAME ${SE_PACKAGE_NAME}-${PROJECT_VERSION}-${SE_PACKAGE_TARGET})
set(CPACK_PACKAGE_FILE_NAME ${SE_PACKAGE_FILE_NAME})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_normalize.cmake)
set(CPACK_SE_SOURCE_DATE_EPOCH ${SE_SOURCE_DATE_EPOCH})
set(CPACK_THREADS 1)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_repack.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  find_program(SE_ZIP zip)
  if(NOT SE_ZIP)
    message(STATUS "zip not found: the zip packages will differ from build to build")
  endif()
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://ostinel.invalid/")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # As Debian's own packages: no symbol tables in the installed programs.
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)
