# What `cmake --install` puts under the prefix, all at paths relative to it
# so the installed tree can be moved or unpacked anywhere. The native build:
#   bin/qelpack
#   share/qelsetup/stubs/qelsetup-posix, qelsetup-win32.exe, qelsetup-win64.exe
#   share/man/man1/qelpack.1
# The 64-bit Windows build (the Windows distribution):
#   bin/qelpack.exe
#   share/qelsetup/stubs/qelsetup-win32.exe, qelsetup-win64.exe
#   README.md (the author's guide for Windows) and examples/, for the ZIP
#   (cmake/windows_packaging.cmake)
# Both:
#   share/doc/qelsetup/: the author's pages (writing Setup, qelpack, shipping)
#                        and the package format, which link only to each
#                        other; and LICENSE (the zlib licence)
#   share/qelsetup/toolchains/ (the mingw toolchain files)
#   lib/cmake/QelSetup/ (the CMake package: QelSetup::qelpack and
#                        qelsetup_add_package)
# The stub names are the ones qelpack looks for in ../share/qelsetup/stubs.
include(CMakePackageConfigHelpers)

set(QEL_STUB_INSTALL_DIR share/qelsetup/stubs)
set(QEL_PACKAGE_INSTALL_DIR lib/cmake/QelSetup)

install(TARGETS qelpack EXPORT QelSetupTargets RUNTIME DESTINATION bin)
if(WIN32)
    install(PROGRAMS $<TARGET_FILE:qelsetup> DESTINATION ${QEL_STUB_INSTALL_DIR} RENAME qelsetup-win64.exe)
    install(PROGRAMS ${QEL_MINGW32_DIR}/qelsetup.exe DESTINATION ${QEL_STUB_INSTALL_DIR} RENAME qelsetup-win32.exe)
else()
    install(PROGRAMS $<TARGET_FILE:qelsetup> DESTINATION ${QEL_STUB_INSTALL_DIR} RENAME qelsetup-posix)
    if(QEL_WINDOWS_STUB_32)
        install(PROGRAMS ${QEL_WINDOWS_STUB_32} DESTINATION ${QEL_STUB_INSTALL_DIR} RENAME qelsetup-win32.exe)
    endif()
    if(QEL_WINDOWS_STUB_64)
        install(PROGRAMS ${QEL_WINDOWS_STUB_64} DESTINATION ${QEL_STUB_INSTALL_DIR} RENAME qelsetup-win64.exe)
    endif()
    install(FILES tools/qelpack/qelpack.1 DESTINATION share/man/man1)
endif()
install(FILES doc/setup-library.md doc/qelpack.md doc/deployment.md doc/format.md LICENSE
    DESTINATION share/doc/qelsetup)
# For a project that builds its library with a mingw cross compiler.
install(FILES cmake/toolchain-i686-w64-mingw32.cmake cmake/toolchain-x86_64-w64-mingw32.cmake
    DESTINATION share/qelsetup/toolchains)

install(EXPORT QelSetupTargets NAMESPACE QelSetup:: DESTINATION ${QEL_PACKAGE_INSTALL_DIR})
configure_package_config_file(cmake/QelSetupConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/QelSetupConfig.cmake
    INSTALL_DESTINATION ${QEL_PACKAGE_INSTALL_DIR})
# The package is a host tool, usable from a 32-bit (cross) build as well.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/QelSetupConfigVersion.cmake
    COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
    ${CMAKE_BINARY_DIR}/package/QelSetupConfig.cmake
    ${CMAKE_BINARY_DIR}/package/QelSetupConfigVersion.cmake
    cmake/QelSetupFunctions.cmake
    cmake/QelSetupSign.cmake
    DESTINATION ${QEL_PACKAGE_INSTALL_DIR})

if(WIN32)
    include(cmake/windows_packaging.cmake)
else()
    include(cmake/packaging.cmake)
endif()
