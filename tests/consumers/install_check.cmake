# Installs the build tree into an empty prefix and checks what lands there.
#
#   cmake -DBUILD_DIR=DIR -DPREFIX=DIR -DLIBDIR=lib -DINCLUDEDIR=include
#         -DDOCDIR=share/doc/CSV -DMANDIR=share/man -DHEADER=CSV.h -DLICENSE=FILE
#         -DVERSION=x.y.z [-DPYTHONDIR=dir] [-DCONFIG=cfg] -P install_check.cmake
#
# PYTHONDIR: the Python package is part of the install (CSV_INSTALL_PYTHON).
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${PREFIX})
set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} ${config_args}
  RESULT_VARIABLE result)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

string(REGEX MATCH "^[0-9]+" major ${VERSION})
set(lib ${PREFIX}/${LIBDIR})
set(problems)
macro(expect_link link target)
  if(NOT IS_SYMLINK ${lib}/${link})
    list(APPEND problems "${LIBDIR}/${link} is not a symbolic link")
  else()
    file(READ_SYMLINK ${lib}/${link} points_to)
    if(NOT points_to STREQUAL "${target}")
      list(APPEND problems "${LIBDIR}/${link} points to ${points_to}, expected ${target}")
    endif()
  endif()
endmacro()
expect_link(libCSV.so libCSV.so.${major})
expect_link(libCSV.so.${major} libCSV.so.${VERSION})
foreach(file
    ${LIBDIR}/libCSV.so.${VERSION}
    ${INCLUDEDIR}/CSV.h
    ${LIBDIR}/cmake/CSV/CSVConfig.cmake
    ${LIBDIR}/cmake/CSV/CSVConfigVersion.cmake
    ${LIBDIR}/cmake/CSV/CSVTargets.cmake
    ${LIBDIR}/pkgconfig/csv.pc
    ${DOCDIR}/LICENSE
    ${MANDIR}/man3/libCSV.3)
  if(NOT EXISTS ${PREFIX}/${file} OR IS_SYMLINK ${PREFIX}/${file})
    list(APPEND problems "missing file ${file}")
  endif()
endforeach()

if(EXISTS ${PREFIX}/${DOCDIR}/LICENSE)
  file(SHA256 ${PREFIX}/${DOCDIR}/LICENSE installed_licence)
  file(SHA256 ${LICENSE} source_licence)
  if(NOT installed_licence STREQUAL source_licence)
    list(APPEND problems "${DOCDIR}/LICENSE differs from ${LICENSE}")
  endif()
endif()

# One manual page per exported function, each leading to libCSV(3).
file(STRINGS ${HEADER} declarations REGEX "^CSV_API")
foreach(declaration IN LISTS declarations)
  if(declaration MATCHES "[ *]([A-Za-z_][A-Za-z0-9_]*)\\(")
    set(page ${PREFIX}/${MANDIR}/man3/${CMAKE_MATCH_1}.3)
    if(NOT EXISTS ${page})
      list(APPEND problems "missing file ${MANDIR}/man3/${CMAKE_MATCH_1}.3")
    else()
      file(READ ${page} content)
      if(NOT content STREQUAL ".so man3/libCSV.3\n")
        list(APPEND problems "${MANDIR}/man3/${CMAKE_MATCH_1}.3 does not lead to libCSV.3")
      endif()
    endif()
  endif()
endforeach()

# The Python package only when asked for.
if(PYTHONDIR)
  foreach(file __init__.py __main__.py _installed.py)
    if(NOT EXISTS ${PREFIX}/${PYTHONDIR}/csv_ctypes/${file})
      list(APPEND problems "missing file ${PYTHONDIR}/csv_ctypes/${file}")
    endif()
  endforeach()
  set(python_files "|${PYTHONDIR}/csv_ctypes/[_a-z]+\\.py")
else()
  set(python_files "")
endif()

# Nothing but the library, its header, the two package descriptions, the
# licence and the manual pages (and the Python package when asked for).
file(GLOB_RECURSE installed RELATIVE ${PREFIX} LIST_DIRECTORIES FALSE ${PREFIX}/*)
foreach(file IN LISTS installed)
  if(NOT file MATCHES "^(${LIBDIR}/libCSV\\.so.*|${INCLUDEDIR}/CSV\\.h|${LIBDIR}/cmake/CSV/CSV[A-Za-z-]*\\.cmake|${LIBDIR}/pkgconfig/csv\\.pc|${DOCDIR}/LICENSE|${MANDIR}/man3/[A-Za-z_]+\\.3${python_files})$")
    list(APPEND problems "unexpected file ${file}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "install into ${PREFIX}:\n  ${text}")
endif()
