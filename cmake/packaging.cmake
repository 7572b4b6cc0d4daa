# The password helper, the tmux wrapper, the boot unit, the manual pages and the user's docs:
# everything `cmake --install` puts on a machine. The Debian package (debian/) installs through
# this too; stripping, compressing and Debian's own files are debhelper's work, not done here.
include(GNUInstallDirs)

# It reads keys through the lock's own decoder, so what it stores is what the gate will read.
add_executable(dormilo2-passwd app/passwd_main.cpp app/password_bytes.cpp)
target_link_libraries(dormilo2-passwd PRIVATE dormilo_pc_term)
target_compile_definitions(dormilo2-passwd PRIVATE DORMILO2_VERSION="${PROJECT_VERSION}")
install(TARGETS dormilo2-passwd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The wrapper learns its version from the project; the build's copy sits beside the build's
# dormilo2, which it then runs when nothing else is named.
configure_file(tools/dormilo2-lock ${CMAKE_BINARY_DIR}/dormilo2-lock @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/dormilo2-lock DESTINATION ${CMAKE_INSTALL_BINDIR})

# The lock at boot: a drop-in that runs `dormilo2 --all` from tty1's getty before its login
# prompt, and the unit whose enabling switches it on. Debian keeps its units in
# /lib/systemd/system; elsewhere they live under the prefix.
set(DORMILO_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
    "Where dormilo2's units go: under the prefix, or an absolute path")
set(DORMILO_BOOT_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/dormilo2")
set(DORMILO_LIBEXEC_DIR "${CMAKE_INSTALL_FULL_LIBEXECDIR}/dormilo2")
configure_file(systemd/dormilo2-boot.service.in ${CMAKE_BINARY_DIR}/dormilo2-boot.service @ONLY)
configure_file(systemd/dormilo2-sleep.service.in ${CMAKE_BINARY_DIR}/dormilo2-sleep.service @ONLY)
configure_file(systemd/getty@tty1.service.d/dormilo2-boot.conf.in
               ${CMAKE_BINARY_DIR}/getty@tty1.service.d/dormilo2-boot.conf @ONLY)
configure_file(systemd/boot-lock.in ${CMAKE_BINARY_DIR}/boot-lock @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/dormilo2-boot.service ${CMAKE_BINARY_DIR}/dormilo2-sleep.service
        DESTINATION ${DORMILO_SYSTEMD_UNITDIR})
install(FILES ${CMAKE_BINARY_DIR}/getty@tty1.service.d/dormilo2-boot.conf
        DESTINATION ${DORMILO_SYSTEMD_UNITDIR}/getty@tty1.service.d)
install(PROGRAMS ${CMAKE_BINARY_DIR}/boot-lock DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/dormilo2)

install(FILES docs/dormilo2.1 docs/dormilo2-passwd.1 docs/dormilo2-lock.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The user's guide is the README of an installed dormilo2; README.md is the source tree's front
# door and points into it. The recording of an unlock stays in the repository.
install(FILES docs/user-guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.md)
install(FILES docs/tmux.conf.example DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/pictures DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL
        FILES_MATCHING PATTERN "*.png")

# The package is built from a clean clone with its own flags, whatever this build's are: once,
# from the ordinary build, not again from the sanitizer one.
if(BUILD_TESTING AND NOT DORMILO_SANITIZE)
  add_test(NAME package.debian_source_package_builds_installs_and_purges
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/app/package_test.sh ${CMAKE_BINARY_DIR}
                      ${CMAKE_SOURCE_DIR})
  # Builds the whole package from a clean clone: minutes, not seconds.
  set_tests_properties(package.debian_source_package_builds_installs_and_purges PROPERTIES
                       TIMEOUT 1800)
endif()
