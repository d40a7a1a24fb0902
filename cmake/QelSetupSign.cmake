# Runs the sign command of a qelsetup_add_package package, as a script:
#
#   cmake -P QelSetupSign.cmake -- <package> <command> [<argument>...]
#
# Each "%1" in the command and its arguments is replaced by the package's
# path (as NSIS's !finalize does). When the command fails, the package is
# removed and the script fails: the build stops, and no unsigned package is
# left behind that the next build would take for finished.
set(words)
set(afterSeparator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
    if(afterSeparator)
        list(APPEND words "${CMAKE_ARGV${index}}")
    elseif(CMAKE_ARGV${index} STREQUAL "--")
        set(afterSeparator TRUE)
    endif()
endforeach()
list(POP_FRONT words package)
if(NOT package OR NOT words)
    message(FATAL_ERROR "usage: cmake -P QelSetupSign.cmake -- <package> <command> [<argument>...]")
endif()

set(command)
foreach(word IN LISTS words)
    string(REPLACE "%1" "${package}" word "${word}")
    list(APPEND command "${word}")
endforeach()
execute_process(COMMAND ${command} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${package}")
    list(JOIN command " " shown)
    message(FATAL_ERROR "The sign command failed (${result}), so ${package} was removed: ${shown}")
endif()
