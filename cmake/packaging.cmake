# The password helper, the tmux wrapper, the manual pages and the docs, and a .deb of it all.
include(GNUInstallDirs)

# It reads keys through the lock's own decoder, so what it stores is what the gate will read.
add_executable(dormilo2-passwd app/passwd_main.cpp)
target_link_libraries(dormilo2-passwd PRIVATE dormilo_pc_term)
target_compile_definitions(dormilo2-passwd PRIVATE DORMILO2_VERSION="${PROJECT_VERSION}")

install(TARGETS dormilo2-passwd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS tools/dormilo2-lock DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/dormilo2.1 docs/dormilo2-passwd.1 docs/dormilo2-lock.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md docs/tmux.conf.example DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/pictures DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL
        FILES_MATCHING PATTERN "*.png" PATTERN "*.cast")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dormilo2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-mode screen saver and access lock for terminals")
set(CPACK_PACKAGE_DESCRIPTION
    "dormilo2 takes over the terminal with an endless cycle of framed, coloured windows on an\n\
80-column PC text screen and asks for a seven-key password before it lets go, logging each\n\
access to BOOT.DAT. It can serve as the lock command of tmux.")
set(CPACK_PACKAGE_CONTACT "dormilo2 maintainers <dormilo2@localhost>")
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
  add_test(NAME package.deb_holds_program_manual_and_docs
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/app/package_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package.deb_holds_program_manual_and_docs PROPERTIES TIMEOUT 300)
endif()
