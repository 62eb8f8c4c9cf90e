# Runs clang-tidy with the repository's .clang-tidy over one source file,
# using the build's compile_commands.json; any finding fails, and so does a
# file that the database does not know (it would be checked with no flags).
#
#   cmake -DCLANG_TIDY=PROGRAM -DBUILD_DIR=DIR -DSOURCE=FILE -P clang_tidy.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${BUILD_DIR}/compile_commands.json database)
string(JSON count LENGTH "${database}")
set(known FALSE)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON file GET "${database}" ${i} file)
  if(file STREQUAL SOURCE)
    set(known TRUE)
    string(JSON command GET "${database}" ${i})
    break()
  endif()
endforeach()
if(NOT known)
  message(FATAL_ERROR "${SOURCE} is not in ${BUILD_DIR}/compile_commands.json")
endif()

# The file's first command alone (the library's, for its sources): clang-tidy
# checks a file once for each command the database holds for it, and the
# library's sources are compiled again into the tests' internal objects, the
# same code under the same definitions but the export's.
string(MAKE_C_IDENTIFIER "${SOURCE}" key)
set(single ${BUILD_DIR}/tidy_commands/${key})
file(WRITE ${single}/compile_commands.json "[${command}]\n")

# The database may hold gcc's flags (a gcc build's), some of which clang does
# not know.
execute_process(
  COMMAND ${CLANG_TIDY} --quiet -p ${single} --extra-arg=-Wno-unknown-warning-option
          --warnings-as-errors=* ${SOURCE}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result STREQUAL "0" OR output MATCHES "(warning|error):")
  message(FATAL_ERROR "clang-tidy ${SOURCE}: ${result}\n${output}\n${errors}")
endif()
