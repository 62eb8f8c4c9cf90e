# Fails when the version macros of the header differ from the project version,
# so that the two cannot drift apart. Included by CMakeLists.txt at configure
# time; also runs as a script (the tests give it a header that has drifted):
#
#   cmake -DHEADER=include/CSV.h -DVERSION=x.y.z -P check_version.cmake
function(csv_check_version header version)
  file(STRINGS ${header} lines REGEX "^#define CSV_VERSION_[A-Z]+ ")
  string(REPLACE "." ";" parts ${version})
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 patch)
  set(expected MAJOR ${major} MINOR ${minor} PATCH ${patch} STRING "\"${version}\"")
  set(problems)
  while(expected)
    list(POP_FRONT expected name value)
    set(found "(none)")
    foreach(line IN LISTS lines)
      if(line MATCHES "^#define CSV_VERSION_${name} +(.*[^ ]) *$")
        set(found ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(NOT found STREQUAL value)
      list(APPEND problems "CSV_VERSION_${name} is ${found}, the project's is ${value}")
    endif()
  endwhile()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "${header} does not match project(CSV VERSION ${version}):\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  csv_check_version(${HEADER} ${VERSION})
endif()
