# The Windows builds: the stub, the sample libraries and a probe of the
# error reporting; the 64-bit one also qelpack.exe and the distribution. The
# 32-bit and 64-bit builds use exactly the same sources and options but for
# the target and the optimisation (size for 32-bit, speed for 64-bit).
enable_language(RC)
include_directories(${PROJECT_SOURCE_DIR})

# The stub links no C runtime start-up and no C++ runtime: its entry is
# stubEntry, and it imports only KERNEL32, USER32, ADVAPI32 (the system's
# random source) and msvcrt: known system DLLs all.
set(QEL_STUB_COMPILE_OPTIONS
    -Wall -Wextra -Werror
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-ident -fno-stack-protector
    -fno-threadsafe-statics
    -malign-data=abi    # data aligned as the ABI asks, no further: no padding between the texts
    -fmerge-all-constants)   # equal constants stored once ("Setup" is the caption and the entry's name)
# No -ffunction-sections: the assembler pads every section it closes to 4
# bytes, so a section per function would put up to 3 bytes of padding
# behind each (32 bytes in all in the 32-bit stub); the stub, compiled as
# one unit and a whole program, keeps no function it does not call anyway.

# The 32-bit image is built for size (-Oz: -Os, and size wherever speed
# and size disagree): it is the one a size is promised for. The 64-bit one,
# which nobody counts the bytes of, for speed.
#
# -Oz still runs passes that do more for speed than for size here; without
# them the 32-bit stub's code is 72 bytes smaller (measured one after the
# other): the cleanups on the dominator tree, whose jump threading copies
# blocks (-fno-tree-dominator-opts, 12 bytes), the replacement of a loop
# variable's final value, computed again after the loop
# (-fno-tree-scev-cprop, 36), and the tree-level merging of equal tails
# (-fno-tree-tail-merge, 24). Two passes -Oz leaves out take 44 more, as
# measured: the shrinking of live ranges before registers are allocated
# (-flive-range-shrinkage, 20; i386 has few registers) and the whole
# program's pointer analysis (-fipa-pta, 24). And no branch probabilities
# guessed from the code's shape (-fno-guess-branch-probability, 32): they
# steer the layout of blocks and other choices toward speed.
# The 32-bit stub has no room yet for the join of the LZMA payload with
# branches apart; it says so in its settings block, and qelpack then codes
# LZMA with the x86 filter for it.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    list(APPEND QEL_STUB_COMPILE_OPTIONS -DQEL_STUB_WITHOUT_BRANCHES)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    list(APPEND QEL_STUB_COMPILE_OPTIONS -Oz -fno-tree-dominator-opts -fno-tree-scev-cprop -fno-tree-tail-merge
         -flive-range-shrinkage -fipa-pta -fno-guess-branch-probability)
else()
    # Without the whole program's profile guessed from the entry on
    # (-fno-ipa-profile): the stub ends in exit(), which never returns, and
    # the guess takes every call on the way there as cold and keeps it out
    # of line, the LZMA decoder's bit and length decoding among them (a
    # quarter of its time under wine64).
    list(APPEND QEL_STUB_COMPILE_OPTIONS -O2 -fno-ipa-profile)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(QEL_ENTRY_SYMBOL _stubEntry)
    # On i386, arguments pushed rather than stored, and no frame pointer:
    # the most compact calling sequences (Win32 keeps a 4-byte stack).
    # (No frame of the stub comes near a page, so it needs no stack probes.)
    list(APPEND QEL_STUB_COMPILE_OPTIONS -fomit-frame-pointer -mno-accumulate-outgoing-args -mpush-args -mno-stack-arg-probe
         -mpreferred-stack-boundary=2)
else()
    set(QEL_ENTRY_SYMBOL stubEntry)
endif()
set(QEL_STUB_LINK_OPTIONS
    -nostartfiles -nodefaultlibs -mwindows -s
    -Wl,-e,${QEL_ENTRY_SYMBOL}
    -Wl,--gc-sections
    -Wl,--no-insert-timestamp
    -Wl,--subsystem,windows
    -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/stub_image.ld)
set(QEL_STUB_LIBRARIES kernel32 user32 advapi32 ntdll msvcrt gcc)

# Links a program the way the stub is linked, and clears its header
# checksum afterwards so the image can carry appended data. The sources
# are compiled as one unit, so the compiler can fold the small platform
# functions into their callers; the stub's image is then about a quarter
# smaller. (Data sections are not split per object: the mingw linker would
# place the zero-filled buffers in .data instead of .bss.)
function(qel_stub_image target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0
        LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/stub_image.ld;${PROJECT_SOURCE_DIR}/cmake/finish_stub_image.py")
    target_compile_options(${target} PRIVATE ${QEL_STUB_COMPILE_OPTIONS})
    target_link_options(${target} PRIVATE ${QEL_STUB_LINK_OPTIONS})
    target_link_libraries(${target} PRIVATE ${QEL_STUB_LIBRARIES})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/finish_stub_image.py $<TARGET_FILE:${target}>
        VERBATIM)
endfunction()

# The application icon is drawn by a script of ours at build time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QEL_ICON ${CMAKE_BINARY_DIR}/resources/setup.ico)
add_custom_command(OUTPUT ${QEL_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/resources/make_icon.py ${QEL_ICON}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/make_icon.py
    VERBATIM)
set_source_files_properties(resources/stub.rc PROPERTIES OBJECT_DEPENDS ${QEL_ICON})

add_executable(qelsetup WIN32
    ${STUB_CORE_SOURCES}
    platform/package_file_win32.cpp
    platform/library_file_win32.cpp
    platform/platform_win32.cpp
    bootstrap/startup_win32.cpp
    resources/stub.rc)
target_include_directories(qelsetup PRIVATE ${CMAKE_BINARY_DIR}/resources)
qel_stub_image(qelsetup)
# The stub is one program in one unit: with nothing else to link, every
# function but the entry is the unit's own, so the compiler may call them
# in registers, specialise them and fold single callers (about 300 bytes).
target_compile_options(qelsetup PRIVATE -fwhole-program)

# A probe for the tests: reports one text through the stub's reporting
# code and shows it again, so its boxes can be read from Wine's relay log.
add_executable(report_probe WIN32
    bootstrap/error_reporting.cpp
    platform/platform_win32.cpp
    tests/windows/report_probe.cpp)
qel_stub_image(report_probe)

# The stub's expander as a command, compiled with the stub's options, for
# bench/windows_expansion.sh (with the C runtime's start-up, for main).
add_executable(expand_tool bench/expand_tool.cpp expand/bit_reader.cpp expand/lzss_expander.cpp)
target_compile_options(expand_tool PRIVATE ${QEL_STUB_COMPILE_OPTIONS})
target_link_options(expand_tool PRIVATE -static -s)
# The same for the LZMA decoder, for bench/lzma_expansion.sh.
add_executable(lzma_decode_tool bench/lzma_decode_tool.cpp expand/lzma_decoder.cpp)
target_compile_options(lzma_decode_tool PRIVATE ${QEL_STUB_COMPILE_OPTIONS})
target_link_options(lzma_decode_tool PRIVATE -static -s)

# Console programs for the attack tests under Wine, with the C runtime's
# start-up: an attacker racing the runs in the temporary directory, a
# loader that loads a library with the DLL search left as it is, and a
# probe of the library file's hold.
add_executable(racing_attacker tests/windows/racing_attacker.cpp)
target_link_options(racing_attacker PRIVATE -municode -static -s)
add_executable(plain_loader tests/windows/plain_loader.cpp)
target_link_options(plain_loader PRIVATE -static -s)
# A program that swaps a package for another file as it starts, and a
# reader that trusts its own path, which that swap deceives.
add_executable(package_swapper tests/windows/package_swapper.cpp)
target_link_options(package_swapper PRIVATE -municode -static -s)
add_executable(naive_package_reader tests/windows/naive_package_reader.cpp)
target_link_options(naive_package_reader PRIVATE -static -s)
# A parent that prints a program's whole exit status.
add_executable(exit_status_probe tests/windows/exit_status_probe.cpp)
target_link_options(exit_status_probe PRIVATE -municode -static -s)
# The stub's library file, written and held through the real Win32 API.
add_executable(library_file_probe tests/windows/library_file_probe.cpp platform/library_file_win32.cpp
    platform/keyed_digest.cpp platform/library_digest.cpp platform/platform_win32.cpp)
target_link_options(library_file_probe PRIVATE -static -s)
target_link_libraries(library_file_probe PRIVATE ntdll)
# A program that holds a file open while qelpack.exe runs.
add_executable(file_holder tests/windows/file_holder.cpp)
target_link_options(file_holder PRIVATE -municode -static -s)
# The run's directory made and opened in two calls, and its library loaded
# by path: the design the directory-link attack defeats.
add_executable(naive_run_directory tests/windows/naive_run_directory.cpp)
target_link_options(naive_run_directory PRIVATE -municode -static -s)
# The child a Setup library starts in its own directory: a GUI program, so
# that no console host starts beside it (Wine's lingers in the directory
# for a while after the child has gone).
add_executable(child_probe tests/windows/child_probe.cpp)
target_link_options(child_probe PRIVATE -municode -mwindows -static -s)
foreach(program racing_attacker plain_loader library_file_probe package_swapper naive_package_reader
        exit_status_probe file_holder naive_run_directory child_probe)
    target_compile_options(${program} PRIVATE -Wall -Wextra -Werror -O2)
endforeach()

add_subdirectory(samples)

# The 64-bit build also makes qelpack.exe and the Windows distribution.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    include(cmake/windows_packer.cmake)
endif()
