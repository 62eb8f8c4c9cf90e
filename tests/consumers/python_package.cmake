# The Python package as a user installs it, run against the installed
# library: installed beside it by `cmake --install` (found there with no
# setting), then by pip into a virtual environment, offline as Debian's
# Python allows (found through CSV_LIBRARY and the loader's path). pip builds
# in a copy of python/, which must come out of it as it went in.
#
#   cmake -DBUILD_DIR=DIR -DSOURCE_DIR=DIR -DWORK=DIR -DLIBDIR=lib
#         -DPYTHONDIR=lib/python3.X/... -DPYTHON=python3 -DPACKAGE_PYTHON=python3
#         [-DCONFIG=cfg] -P python_package.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
set(prefix ${WORK}/prefix)
set(library ${prefix}/${LIBDIR}/libCSV.so.1)
set(tests ${SOURCE_DIR}/tests/consumers/test_ctypes_host.py
  ${SOURCE_DIR}/tests/consumers/test_python_package.py)

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})
run("cmake --install --component python"
  ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component python ${config_args})
foreach(test IN LISTS tests)
  get_filename_component(name ${test} NAME)
  run("${name} on the package installed by cmake"
    ${CMAKE_COMMAND} -E env --unset=CSV_LIBRARY --unset=LD_LIBRARY_PATH PYTHONDONTWRITEBYTECODE=1
      PYTHONPATH=${prefix}/${PYTHONDIR} CSV_EXPECT_PACKAGE_IN=${prefix}/${PYTHONDIR}
      CSV_EXPECT_INSTALLED_LIBRARY=${library}
      ${PYTHON} ${test})
endforeach()

file(COPY ${SOURCE_DIR}/python DESTINATION ${WORK}/source PATTERN __pycache__ EXCLUDE)
file(GLOB_RECURSE before RELATIVE ${WORK}/source/python ${WORK}/source/python/*)
run("python3 -m venv --system-site-packages"
  ${PACKAGE_PYTHON} -m venv --system-site-packages ${WORK}/venv)
run("pip install --no-index --no-build-isolation ./python"
  ${CMAKE_COMMAND} -E env PIP_DISABLE_PIP_VERSION_CHECK=1
    ${WORK}/venv/bin/pip install --no-index --no-build-isolation ${WORK}/source/python)
file(GLOB_RECURSE after RELATIVE ${WORK}/source/python ${WORK}/source/python/*)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "pip left files in python/: before ${before}, after ${after}")
endif()
foreach(test IN LISTS tests)
  get_filename_component(name ${test} NAME)
  run("${name} on the package installed by pip"
    ${CMAKE_COMMAND} -E env --unset=PYTHONPATH --unset=LD_LIBRARY_PATH PYTHONDONTWRITEBYTECODE=1
      CSV_LIBRARY=${library} CSV_EXPECT_PACKAGE_IN=${WORK}/venv
      ${WORK}/venv/bin/python ${test})
endforeach()
