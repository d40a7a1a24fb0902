# CPack in the 64-bit Windows build: the Windows distribution.
#   cpack -G ZIP    qelsetup-<version>-win64.zip, the install tree in a
#                   folder of that name
# The 32-bit build (QEL_MINGW32_DIR) must be built first: its stub is in it.
#
# Beside the install tree the ZIP holds what its README leads to, so that an
# author who starts from the ZIP alone finds every file it names: the README
# is doc/windows.md, the guide for Windows (the repository's README speaks
# of the source tree), which leads on to the author's pages in
# share/doc/qelsetup/ (cmake/install_rules.cmake), and examples/ is the
# installer project it builds.
install(FILES doc/windows.md DESTINATION . RENAME README.md)
install(DIRECTORY examples/ DESTINATION examples)

set(CPACK_PACKAGE_NAME qelsetup)
set(CPACK_PACKAGE_VENDOR "QelSetup")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Setup bootstrapper stubs and qelpack, which packs a setup library behind one")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64")
include(CPack)
