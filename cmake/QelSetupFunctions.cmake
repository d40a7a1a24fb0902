# qelsetup_add_package: make a QelSetup package as part of a CMake build.
#
#   qelsetup_add_package(<target>
#       LIBRARY <library-target-or-file>   the secondary setup library
#       OUTPUT <file>                      the package (relative: to the binary dir)
#       [NAME <stored-name>]               the name handed to Setup instead of the package's
#       [STUB <file>]                      a stub of your own; by default qelpack picks the
#                                          one for the library's machine
#       [FAST]                             the greedy encoder instead of the optimal one
#       [FORCE]                            pack a library qelpack would refuse (--force);
#                                          the package will not run
#       [ICON <file.ico>]                  the application icon (Windows stubs only)
#       [VERSION_INFO <KEY=VALUE>...]      the version resource's strings, e.g.
#                                          ProductName=... FileVersion=1.2.3
#       [EXECUTION_LEVEL <level>]          a manifest requesting asInvoker,
#                                          highestAvailable or requireAdministrator
#       [MANIFEST <file>]                  a manifest of your own instead
#       [EXIT_STATUS SETUP]                the package exits with Setup's result
#                                          (ZERO, the default: always 0)
#       [CODE_PAGE UTF-8]                  the manifest sets the ANSI code page to
#                                          UTF-8 (Windows stubs only; ANSI: not)
#       [CODEC LZSS|LZMA]                  that codec alone for the payload (without
#                                          it, the smaller of the two: LZMA for all
#                                          but small libraries)
#       [SIGN_COMMAND <command> <arg>...]  run after packing, in the current source
#                                          directory (as ICON and MANIFEST are found
#                                          there); each %1 in it stands for the
#                                          package's path
#       [SIGN_DEPENDS <file>...])          files the sign command reads (a certificate,
#                                          a password file): a change to one signs
#                                          again; relative to the source directory
#
# <target> is built by default (it is part of "all"). The package is made
# again when the library, the stub, qelpack, the icon or the manifest
# changes (or a file of SIGN_DEPENDS, or an argument of SIGN_COMMAND that
# names a file in the source directory), and the build fails when qelpack refuses the library (another
# machine than the stub, no Setup export) or a resource option, with
# qelpack's reason. When the sign command fails, the package is removed
# and the build fails.
set(_QELSETUP_SIGN_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/QelSetupSign.cmake")

function(qelsetup_add_package target)
    cmake_parse_arguments(PARSE_ARGV 1 QEL "FAST;FORCE" "LIBRARY;OUTPUT;NAME;STUB;ICON;EXECUTION_LEVEL;MANIFEST;EXIT_STATUS;CODE_PAGE;CODEC"
                          "VERSION_INFO;SIGN_COMMAND;SIGN_DEPENDS")
    if(QEL_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "qelsetup_add_package: unknown arguments ${QEL_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT QEL_LIBRARY OR NOT QEL_OUTPUT)
        message(FATAL_ERROR "qelsetup_add_package: LIBRARY and OUTPUT are required")
    endif()

    # A target: its file, and a dependency on the target (which also
    # makes the package again when the target's file is rebuilt).
    if(TARGET ${QEL_LIBRARY})
        set(library $<TARGET_FILE:${QEL_LIBRARY}>)
        set(libraryDependency ${QEL_LIBRARY})
    else()
        get_filename_component(library ${QEL_LIBRARY} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        set(libraryDependency ${library})
    endif()
    get_filename_component(output ${QEL_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
    get_filename_component(outputDirectory ${output} DIRECTORY)

    set(arguments build --library ${library} -o ${output})
    set(depends ${libraryDependency} $<TARGET_FILE:QelSetup::qelpack>)
    if(DEFINED QEL_NAME)
        list(APPEND arguments --name ${QEL_NAME})
    endif()
    if(QEL_FAST)
        list(APPEND arguments --fast)
    endif()
    if(QEL_FORCE)
        list(APPEND arguments --force)
    endif()
    foreach(entry IN LISTS QEL_VERSION_INFO)
        list(APPEND arguments --version-info ${entry})
    endforeach()
    if(QEL_EXECUTION_LEVEL)
        list(APPEND arguments --execution-level ${QEL_EXECUTION_LEVEL})
    endif()
    if(QEL_EXIT_STATUS)
        string(TOLOWER ${QEL_EXIT_STATUS} value)
        list(APPEND arguments --exit-status ${value})
    endif()
    if(QEL_CODE_PAGE)
        string(TOLOWER ${QEL_CODE_PAGE} value)
        list(APPEND arguments --code-page ${value})
    endif()
    if(QEL_CODEC)
        string(TOLOWER ${QEL_CODEC} value)
        list(APPEND arguments --codec ${value})
    endif()
    foreach(option ICON MANIFEST)
        if(QEL_${option})
            get_filename_component(file ${QEL_${option}} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
            string(TOLOWER ${option} name)
            list(APPEND arguments --${name} ${file})
            list(APPEND depends ${file})
        endif()
    endforeach()
    set(signing)
    if(QEL_SIGN_COMMAND)
        # The command runs in the source directory; what it reads from
        # there (named in SIGN_DEPENDS, or as a plain argument) signs again
        # when it changes.
        set(signing COMMAND ${CMAKE_COMMAND} -P ${_QELSETUP_SIGN_SCRIPT} -- ${output} ${QEL_SIGN_COMMAND})
        foreach(file IN LISTS QEL_SIGN_DEPENDS)
            get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
            list(APPEND depends ${file})
        endforeach()
        foreach(word IN LISTS QEL_SIGN_COMMAND)
            if(NOT word MATCHES "%1" AND NOT IS_ABSOLUTE "${word}" AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${word}
               AND NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${word})
                list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/${word})
            endif()
        endforeach()
    endif()
    if(QEL_STUB)
        get_filename_component(stub ${QEL_STUB} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND arguments --stub ${stub})
        list(APPEND depends ${stub})
    else()
        # qelpack picks from the stubs installed beside it; depend on all.
        get_target_property(qelpack QelSetup::qelpack LOCATION)
        get_filename_component(bin ${qelpack} DIRECTORY)
        file(GLOB stubs ${bin}/../share/qelsetup/stubs/qelsetup-*)
        list(APPEND depends ${stubs})
    endif()

    # CMake runs a CROSSCOMPILING_EMULATOR only for targets it builds; an
    # imported qelpack's is run here (qelpack.exe under wine64, say).
    set(qelpackCommand QelSetup::qelpack)
    get_target_property(emulator QelSetup::qelpack CROSSCOMPILING_EMULATOR)
    if(emulator)
        set(qelpackCommand ${emulator} $<TARGET_FILE:QelSetup::qelpack>)
    endif()

    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${outputDirectory}
        COMMAND ${qelpackCommand} ${arguments}
        ${signing}
        DEPENDS ${depends}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        COMMENT "Packing ${QEL_LIBRARY} into ${QEL_OUTPUT}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
