# qelpack.exe, built by the 64-bit Windows build from qelpack's own sources
# (cmake/qelpack_targets.cmake), with what it needs around it: stubs/ in
# the build tree, so that the build's qelpack.exe picks its stubs as an
# unpacked one does, the install tree and the ZIP (cpack -G ZIP).
set(QEL_MINGW32_DIR "${PROJECT_SOURCE_DIR}/build/mingw32" CACHE PATH
    "The 32-bit Windows build, whose stub the distribution carries")
set(QEL_NATIVE_DIR "${PROJECT_SOURCE_DIR}/build/native" CACHE PATH
    "The native build, whose POSIX stub the build tree's qelpack.exe knows too")

add_library(qel_expand STATIC ${QEL_EXPAND_SOURCES})
add_library(qel_package STATIC ${QEL_PACKAGE_SOURCES})
target_link_libraries(qel_package PUBLIC qel_expand)
foreach(target qel_expand qel_package)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -O3)
endforeach()
include(cmake/qelpack_targets.cmake)

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/stubs)
file(CREATE_LINK ../qelsetup.exe ${CMAKE_BINARY_DIR}/stubs/qelsetup-win64.exe SYMBOLIC)
file(CREATE_LINK ${QEL_MINGW32_DIR}/qelsetup.exe ${CMAKE_BINARY_DIR}/stubs/qelsetup-win32.exe SYMBOLIC)
# The distribution carries no POSIX stub; the build tree's qelpack.exe
# knows the native build's, so that it verifies a POSIX package of this
# tree as the build's qelpack does (verify vouches only for stubs it knows).
file(CREATE_LINK ${QEL_NATIVE_DIR}/qelsetup ${CMAKE_BINARY_DIR}/stubs/qelsetup-posix SYMBOLIC)

include(cmake/install_rules.cmake)
