# The two Windows stubs, built by the native configure so that one build
# and one install carry every stub. Each is an ExternalProject over this
# same source tree with a mingw toolchain file, built in QEL_MINGW32_DIR and
# QEL_MINGW64_DIR: the very directories the mingw32 and mingw64 presets use
# and the tests read, so nothing is built twice. QEL_WINDOWS_STUBS=OFF (the
# sanitize preset) leaves those directories to whoever built them.
#
# Also makes stubs/ in the build directory: links under the names qelpack
# looks for beside itself, so the qelpack of a build tree picks its stubs as
# an installed one does.
include(ExternalProject)

set(QEL_MINGW32_DIR "${PROJECT_SOURCE_DIR}/build/mingw32" CACHE PATH "The 32-bit Windows build")
set(QEL_MINGW64_DIR "${PROJECT_SOURCE_DIR}/build/mingw64" CACHE PATH "The 64-bit Windows build")
option(QEL_WINDOWS_STUBS "Build the 32- and 64-bit Windows stubs with the mingw cross compilers" ON)

# qel_windows_stub(BITS TRIPLET DIRECTORY): builds one Windows tree when its
# cross compiler is there; sets QEL_WINDOWS_STUB_<BITS> to the stub it makes.
function(qel_windows_stub bits triplet directory)
    set(QEL_WINDOWS_STUB_${bits} "" PARENT_SCOPE)
    if(NOT QEL_WINDOWS_STUBS)
        return()
    endif()
    find_program(QEL_${triplet}_CXX ${triplet}-g++)
    if(NOT QEL_${triplet}_CXX)
        message(STATUS "QelSetup: no ${triplet}-g++; the ${bits}-bit Windows stub is not built or installed "
                       "(scripts/install_dependencies.sh installs the cross compilers)")
        return()
    endif()
    # The 64-bit build also makes qelpack.exe (cmake/windows_packer.cmake).
    set(byproducts)
    if(bits EQUAL 64)
        set(byproducts ${directory}/qelpack.exe)
    endif()
    ExternalProject_Add(qel_windows_stub_${bits}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${directory}
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-${triplet}.cmake
            -DCMAKE_BUILD_TYPE=MinSizeRel
            -DQEL_MINGW32_DIR=${QEL_MINGW32_DIR}
            -DQEL_NATIVE_DIR=${CMAKE_BINARY_DIR}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS ${directory}/qelsetup.exe ${byproducts})
    set(QEL_WINDOWS_STUB_${bits} ${directory}/qelsetup.exe PARENT_SCOPE)
    message(STATUS "QelSetup: the ${bits}-bit Windows stub is built in ${directory}")
endfunction()

qel_windows_stub(32 i686-w64-mingw32 ${QEL_MINGW32_DIR})
qel_windows_stub(64 x86_64-w64-mingw32 ${QEL_MINGW64_DIR})
if(NOT QEL_WINDOWS_STUB_32 AND NOT QEL_WINDOWS_STUB_64)
    message(STATUS "QelSetup: no Windows stub is built here; the install carries the POSIX stub alone")
endif()

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/stubs)
file(CREATE_LINK ../qelsetup ${CMAKE_BINARY_DIR}/stubs/qelsetup-posix SYMBOLIC)
file(CREATE_LINK ${QEL_MINGW32_DIR}/qelsetup.exe ${CMAKE_BINARY_DIR}/stubs/qelsetup-win32.exe SYMBOLIC)
file(CREATE_LINK ${QEL_MINGW64_DIR}/qelsetup.exe ${CMAKE_BINARY_DIR}/stubs/qelsetup-win64.exe SYMBOLIC)
