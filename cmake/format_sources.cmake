# Formats the project's C++ sources with clang-format in the style of .clang-format.
#   cmake -DCLANG_FORMAT=<program> -DSOURCE_DIR=<project> -DMODE=fix|check -P format_sources.cmake
# fix rewrites every file that differs; check rewrites nothing, names each file that would
# change and fails when there is one. The sources are the *.cpp and *.h files git knows or would
# add (ignored ones, such as build folders, are left out); without git, those below the project's
# source folders.

cmake_minimum_required(VERSION 3.25)

if(NOT CLANG_FORMAT OR NOT SOURCE_DIR OR NOT MODE MATCHES "^(fix|check)$")
    message(FATAL_ERROR "format_sources.cmake needs CLANG_FORMAT, SOURCE_DIR and MODE=fix|check")
endif()

set(sources)
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
    execute_process(COMMAND ${GIT_PROGRAM} ls-files --cached --others --exclude-standard
                            -- "*.cpp" "*.h"
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    RESULT_VARIABLE gitStatus
                    OUTPUT_VARIABLE gitFiles
                    ERROR_QUIET)
    if(gitStatus EQUAL 0)
        string(REPLACE "\n" ";" sources "${gitFiles}")
        list(FILTER sources EXCLUDE REGEX "^$")
        # A file deleted from the working tree but not yet from the index is not there to read.
        set(present)
        foreach(source IN LISTS sources)
            if(EXISTS ${SOURCE_DIR}/${source})
                list(APPEND present ${source})
            endif()
        endforeach()
        set(sources ${present})
    endif()
endif()
if(NOT sources)
    set(folders cloudnormals cloudorder common fuzz meshcloud meshtext meshweld slabwave tests tools)
    foreach(folder IN LISTS folders)
        file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp
             ${SOURCE_DIR}/${folder}/*.h)
        list(APPEND sources ${found})
    endforeach()
endif()
list(SORT sources)

# One dry run over all of them names every place that differs as "file:line:column: warning".
execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run ${sources}
                WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE status
                OUTPUT_QUIET
                ERROR_VARIABLE report)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "clang-format failed:\n${report}")
endif()
string(REGEX MATCHALL "[^\n]*:[0-9]+:[0-9]+: warning: code should be clang-formatted" places
       "${report}")
set(changed)
foreach(place IN LISTS places)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: warning: .*$" "" source "${place}")
    list(APPEND changed ${source})
endforeach()
list(REMOVE_DUPLICATES changed)
list(LENGTH sources sourceCount)
list(LENGTH changed changedCount)

if(MODE STREQUAL "fix")
    if(changed)
        execute_process(COMMAND ${CLANG_FORMAT} --style=file -i ${changed}
                        WORKING_DIRECTORY ${SOURCE_DIR}
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "clang-format could not format every file")
        endif()
    endif()
    foreach(source IN LISTS changed)
        message(STATUS "formatted ${source}")
    endforeach()
    message(STATUS "${changedCount} of ${sourceCount} files formatted")
    return()
endif()

foreach(source IN LISTS changed)
    message(STATUS "not formatted: ${source}")
endforeach()
if(changedCount GREATER 0)
    message(FATAL_ERROR "${changedCount} of ${sourceCount} files differ from .clang-format "
                        "(the format target rewrites them)")
endif()
message(STATUS "all ${sourceCount} files are formatted")
