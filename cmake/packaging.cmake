# The password helper, the tmux wrapper, the manual pages and the docs, and a .deb of it all.
include(GNUInstallDirs)

# It reads keys through the lock's own decoder, so what it stores is what the gate will read.
add_executable(dormilo2-passwd app/passwd_main.cpp)
target_link_libraries(dormilo2-passwd PRIVATE dormilo_pc_term)
target_compile_definitions(dormilo2-passwd PRIVATE DORMILO2_VERSION="${PROJECT_VERSION}")

install(TARGETS dormilo2-passwd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The wrapper learns its version from the project; the build's copy sits beside the build's
# dormilo2, which it then runs when nothing else is named.
configure_file(tools/dormilo2-lock ${CMAKE_BINARY_DIR}/dormilo2-lock @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/dormilo2-lock DESTINATION ${CMAKE_INSTALL_BINDIR})

# A stripped build (cpack, `cmake --install --strip`) also loses the compiler's notes, as
# Debian's own strip does: they only tell which compiler built it.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(p dormilo2 dormilo2-passwd)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${p}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

# Manual pages and the changelog go out compressed at the highest level, without a name or
# time stamp in the gzip header, so that two builds give the same bytes.
find_program(GZIP gzip REQUIRED)
set(gzipped)
foreach(src docs/dormilo2.1 docs/dormilo2-passwd.1 docs/dormilo2-lock.1 cmake/deb/changelog)
  get_filename_component(n ${src} NAME)
  set(out ${CMAKE_BINARY_DIR}/gz/${n}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh ${GZIP} ${CMAKE_SOURCE_DIR}/${src} ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/${src} VERBATIM)
  list(APPEND gzipped ${out})
endforeach()
add_custom_target(dormilo_gzipped_docs ALL DEPENDS ${gzipped})
install(FILES ${CMAKE_BINARY_DIR}/gz/dormilo2.1.gz ${CMAKE_BINARY_DIR}/gz/dormilo2-passwd.1.gz
              ${CMAKE_BINARY_DIR}/gz/dormilo2-lock.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The user's guide, not README.md: the README is the source tree's front door and points into it.
install(FILES docs/user-guide.md docs/tmux.conf.example DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES cmake/deb/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_BINARY_DIR}/gz/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES cmake/deb/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME dormilo2)
install(DIRECTORY docs/pictures DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL
        FILES_MATCHING PATTERN "*.png" PATTERN "*.cast")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dormilo2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-mode screen saver and access lock for terminals")
# Debian wants the long description wrapped under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "dormilo2 takes over the terminal with an endless cycle of framed,\n\
coloured windows on an 80-column PC text screen, and asks for a\n\
seven-key password before it lets go, logging each access to BOOT.DAT.\n\
It can serve as the lock command of tmux.")
set(CPACK_PACKAGE_CONTACT "dormilo2 developers <maintainers@dormilo2.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS tmux)
# Only what a user runs goes into the package: no test programs, benchmarks or tools.
set(CPACK_COMPONENTS_ALL Unspecified)
include(CPack)

if(BUILD_TESTING)
  # A sanitizer or unoptimised build goes without _FORTIFY_SOURCE: its package is not hardened.
  set(hardening unhardened)
  if(DORMILO_HARDENING AND NOT DORMILO_SANITIZE AND
     (CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" OR
      "${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE"))
    set(hardening hardened)
  endif()
  add_test(NAME package.deb_holds_program_manual_and_docs
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/app/package_test.sh ${CMAKE_BINARY_DIR} ${hardening})
  set_tests_properties(package.deb_holds_program_manual_and_docs PROPERTIES TIMEOUT 300)
endif()
