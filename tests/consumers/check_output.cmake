# Runs a program and checks that it exits with 0 and prints exactly the
# contents of a file on standard output.
#
#   cmake -DEXPECTED=FILE [-DWORKDIR=DIR] -P check_output.cmake -- PROGRAM [ARGS...]
cmake_minimum_required(VERSION 3.25)

set(command)
set(seen_separator FALSE)
foreach(i RANGE 1 ${CMAKE_ARGC})
  if(i EQUAL CMAKE_ARGC)
    break()
  endif()
  if(seen_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()
if(NOT command OR NOT EXPECTED)
  message(FATAL_ERROR "usage: cmake -DEXPECTED=FILE -P check_output.cmake -- PROGRAM [ARGS...]")
endif()
if(NOT WORKDIR)
  set(WORKDIR .)
endif()

execute_process(COMMAND ${command}
  WORKING_DIRECTORY ${WORKDIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "${command}\nexited with ${result}\nstdout:\n${output}\nstderr:\n${errors}")
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "${command}\nprinted:\n${output}\nexpected (${EXPECTED}):\n${expected}")
endif()
