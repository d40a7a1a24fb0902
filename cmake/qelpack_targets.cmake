# qelpack, for the host it is built on: the native build makes bin/qelpack
# for POSIX, the 64-bit Windows build bin/qelpack.exe. The sources are the
# same; where the host matters (the program's entry, opening files by
# name, paths, the atomic output) a file named *_win32.cpp replaces the
# POSIX one of the same name.
if(WIN32)
    set(QEL_HOST_SUFFIX _win32)
else()
    set(QEL_HOST_SUFFIX "")
endif()

# The encoder (encode/), the readers of executable images (image/) and
# package building and inspection (pack/). It links the stub's expander
# and trailer code; the stub never links any of these.
add_library(qel_encode STATIC encode/match_finder.cpp encode/lzss_encoder.cpp
    encode/lzma_model.cpp encode/lzma_prices.cpp encode/lzma_symbols.cpp encode/lzma_match_finder.cpp
    encode/lzma_optimal_parse.cpp encode/lzma_fast_parse.cpp encode/lzma_encoder.cpp encode/branch_split.cpp
    encode/table_memory${QEL_HOST_SUFFIX}.cpp)
add_library(qel_image STATIC image/pe_image.cpp image/elf_image.cpp image/system_libraries.cpp
    image/library_check.cpp image/printable_text.cpp image/utf8_sequence.cpp)
# The author's resources (icon, version, manifest) written into a Windows
# stub's image before it is packed.
add_library(qel_brand STATIC
    brand/utf16_text.cpp
    brand/resource_tree.cpp
    brand/icon_file.cpp
    brand/version_info.cpp
    brand/xml_check.cpp
    brand/manifest_vocabulary.cpp
    brand/manifest.cpp
    brand/image_resources.cpp
    brand/stub_branding.cpp)
target_link_libraries(qel_brand PUBLIC qel_image)
# Files and paths as the host names them (host/).
set(QEL_HOST_SOURCES host/host_files${QEL_HOST_SUFFIX}.cpp host/host_paths${QEL_HOST_SUFFIX}.cpp
    host/file_failure${QEL_HOST_SUFFIX}.cpp host/errno_failure.cpp)
if(WIN32)
    list(APPEND QEL_HOST_SOURCES host/windows_text.cpp host/windows_path.cpp)
endif()
add_library(qel_host STATIC ${QEL_HOST_SOURCES})
add_library(qel_pack STATIC
    pack/atomic_output${QEL_HOST_SUFFIX}.cpp
    pack/certificate_table.cpp
    pack/digested_output${QEL_HOST_SUFFIX}.cpp
    pack/failure_text.cpp
    pack/file_bytes.cpp
    pack/mapped_file${QEL_HOST_SUFFIX}.cpp
    pack/integrity_record.cpp
    pack/stored_name.cpp
    pack/package_builder.cpp
    pack/package_inspector.cpp
    pack/stub_identity.cpp
    pack/stub_locator.cpp
    pack/stub_settings_block.cpp
    pack/payload_encoding.cpp)
target_link_libraries(qel_pack PUBLIC qel_encode qel_image qel_brand qel_package qel_expand qel_host)
add_executable(qelpack tools/qelpack/qelpack.cpp tools/qelpack/json_text.cpp tools/qelpack/progress_line.cpp
    host/program_entry${QEL_HOST_SUFFIX}.cpp)
target_link_libraries(qelpack PRIVATE qel_pack)
target_compile_definitions(qelpack PRIVATE QEL_VERSION="${PROJECT_VERSION}")

set(QEL_PACKER_TARGETS qel_encode qel_image qel_brand qel_host qel_pack qelpack)
foreach(target ${QEL_PACKER_TARGETS})
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endforeach()

if(WIN32)
    # Built for speed as the native one is, with files of any size (a 64-bit
    # off_t and stat), linked statically and stripped, so that qelpack.exe
    # needs no DLL but the system's, with no timestamp in its header, so the
    # same sources build the same bytes. -municode: the entry is wmain.
    foreach(target ${QEL_PACKER_TARGETS})
        target_compile_options(${target} PRIVATE -O3)
        target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64 UNICODE _UNICODE)
    endforeach()
    target_link_options(qelpack PRIVATE -municode -static -s -Wl,--no-insert-timestamp)
    # Its resources: version information, and a manifest that declares the
    # supported Windows versions and long-path awareness.
    set(QEL_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    set(QEL_VERSION_NUMBERS_DOTTED "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
    set(QEL_QELPACK_MANIFEST ${CMAKE_BINARY_DIR}/qelpack/qelpack.manifest)
    configure_file(tools/qelpack/qelpack.manifest ${QEL_QELPACK_MANIFEST} @ONLY)
    configure_file(tools/qelpack/qelpack.rc.in ${CMAKE_BINARY_DIR}/qelpack/qelpack.rc @ONLY)
    target_sources(qelpack PRIVATE ${CMAKE_BINARY_DIR}/qelpack/qelpack.rc)
    set_source_files_properties(${CMAKE_BINARY_DIR}/qelpack/qelpack.rc PROPERTIES OBJECT_DEPENDS ${QEL_QELPACK_MANIFEST})
endif()
