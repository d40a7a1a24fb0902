# The native build: the POSIX stub, qelpack, the samples, tests, benchmarks
# and (with clang) fuzzers.
set(QEL_WARNINGS -Wall -Wextra -Werror)
option(QEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QEL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # Coverage for the fuzzers in every library they link.
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
endif()

include_directories(${PROJECT_SOURCE_DIR})

add_library(qel_expand STATIC ${QEL_EXPAND_SOURCES})
add_library(qel_package STATIC ${QEL_PACKAGE_SOURCES})
target_link_libraries(qel_package PUBLIC qel_expand)
# The stub's run, with the package file and the library file as POSIX
# keeps them; below it, the platform seam (the real one or the recording one).
add_library(qel_stub_core STATIC
    bootstrap/bootstrap_run.cpp
    bootstrap/error_reporting.cpp
    bootstrap/stub_settings.cpp
    package/payload_extraction.cpp
    platform/package_file.cpp
    platform/library_file.cpp)
target_link_libraries(qel_stub_core PUBLIC qel_package qel_expand)

add_library(qel_platform_posix STATIC platform/platform_posix.cpp)
target_link_libraries(qel_platform_posix PUBLIC ${CMAKE_DL_LIBS})
add_library(qel_platform_recording STATIC platform/recording_platform.cpp)

# The POSIX stub: core first, then the platform it calls into.
add_executable(qelsetup bootstrap/startup_posix.cpp)
target_link_libraries(qelsetup PRIVATE qel_stub_core qel_platform_posix)

# qelpack (cmake/qelpack_targets.cmake, shared with the 64-bit Windows build).
include(cmake/qelpack_targets.cmake)

foreach(target qel_expand qel_package qel_stub_core qel_platform_posix
        qel_platform_recording qelsetup)
    target_compile_options(${target} PRIVATE ${QEL_WARNINGS})
endforeach()

add_subdirectory(samples)

# The Windows stubs (through the cross compilers), the stubs/ directory
# qelpack picks from in the build tree, the install rules and CPack.
include(cmake/windows_stubs.cmake)
include(cmake/install_rules.cmake)

include(CTest)
if(BUILD_TESTING)
    add_subdirectory(tests)
endif()

option(QEL_BENCHMARKS "Build the benchmarks" ON)
if(QEL_BENCHMARKS)
    add_subdirectory(bench)
endif()

if(BUILD_TESTING)
    add_subdirectory(fuzz)
endif()
