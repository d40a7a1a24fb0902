# qelsetup_add_package: make a QelSetup package as part of a CMake build.
#
#   qelsetup_add_package(<target>
#       LIBRARY <library-target-or-file>   the secondary setup library
#       OUTPUT <file>                      the package (relative: to the binary dir)
#       [NAME <stored-name>]               the name handed to Setup instead of the package's
#       [STUB <file>]                      a stub of your own; by default qelpack picks the
#                                          one for the library's machine
#       [FAST])                            the greedy encoder instead of the optimal one
#
# <target> is built by default (it is part of "all"). The package is made
# again when the library, the stub or qelpack changes, and the build fails
# when qelpack refuses the library (another machine than the stub, no
# Setup export) with qelpack's reason.
function(qelsetup_add_package target)
    cmake_parse_arguments(PARSE_ARGV 1 QEL "FAST" "LIBRARY;OUTPUT;NAME;STUB" "")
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

    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${outputDirectory}
        COMMAND QelSetup::qelpack ${arguments}
        DEPENDS ${depends}
        COMMENT "Packing ${QEL_LIBRARY} into ${QEL_OUTPUT}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
