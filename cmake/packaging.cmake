# CPack: the install tree as a Debian package and as a .tar.gz.
#   cpack -G DEB    qelsetup_<version>_<arch>.deb, installed under /usr
#   cpack -G TGZ    qelsetup-<version>-Linux.tar.gz, the tree at its root
# Both carry exactly what `cmake --install` installs.
set(CPACK_PACKAGE_NAME qelsetup)
set(CPACK_PACKAGE_VENDOR "QelSetup")
# Who answers for the .deb: set QEL_PACKAGE_MAINTAINER to a name and an
# address that reach whoever publishes it.
set(QEL_PACKAGE_MAINTAINER "QelSetup developers <qelsetup@localhost>" CACHE STRING
    "The .deb's Maintainer field: a name and an address that reach whoever publishes the package")
set(CPACK_PACKAGE_CONTACT "${QEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Setup bootstrapper stubs and qelpack, which packs a setup library behind one")
set(CPACK_PACKAGE_DESCRIPTION
    "qelpack compresses a secondary setup library and appends it to a small stub (32-bit or 64-bit\n\
Windows, or POSIX); the stub expands the library at run time and calls its Setup entry.\n\
Includes a CMake package with qelsetup_add_package.")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
set(CPACK_STRIP_FILES bin/qelpack)
# Debian's policy asks every package for its copyright file.
install(FILES cmake/deb_copyright DESTINATION share/doc/qelsetup RENAME copyright)
include(CPack)
