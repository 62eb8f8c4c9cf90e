# A build with the tests on but GoogleTest, Python 3 or Python's venv missing must fail at
# configure time and say what to install; a build with the tests off needs
# neither and builds the library, the demo and the examples. The missing
# packages are simulated with CMAKE_DISABLE_FIND_PACKAGE_<name>.
#
#   cmake -DSOURCE_DIR=DIR -DWORK=DIR -DGENERATOR=G -DCC=cc -DCXX=c++
#         -P test_dependencies.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
set(problems)
function(configure dir expect_ok expect_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/${dir} -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " text "${out} ${err}")
  string(REGEX REPLACE " +" " " text "${text}")
  if(expect_ok AND NOT result EQUAL 0)
    list(APPEND problems "${dir}: configure failed: ${err}")
  elseif(NOT expect_ok AND result EQUAL 0)
    list(APPEND problems "${dir}: configure succeeded without a test dependency")
  elseif(NOT text MATCHES "${expect_text}")
    list(APPEND problems "${dir}: configure output lacks '${expect_text}': ${err}")
  endif()
  set(problems ${problems} PARENT_SCOPE)
endfunction()

configure(no_gtest FALSE
  "GoogleTest not found.*apt-get install libgtest-dev.*cmake --preset demo.*-DCSV_BUILD_TESTS=OFF"
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
configure(no_python FALSE "Python 3 not found.*-DCSV_BUILD_TESTS=OFF"
  -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON)
# A Python without venv: an ensurepip that cannot be imported shadows the
# real one for every interpreter the configure step tries.
file(WRITE ${WORK}/no_venv_path/ensurepip/__init__.py "raise ImportError('no ensurepip')\n")
set(ENV{PYTHONPATH} ${WORK}/no_venv_path)
configure(no_venv FALSE
  "venv, setuptools and wheel not found.*apt-get install python3-venv.*-DCSV_BUILD_TESTS=OFF")
unset(ENV{PYTHONPATH})
configure(library_only TRUE "Generating done" -DCSV_BUILD_TESTS=OFF
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON)
if(NOT problems)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/library_only
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    list(APPEND problems "library_only: build failed: ${out} ${err}")
  elseif(NOT EXISTS ${WORK}/library_only/libCSV.so)
    list(APPEND problems "library_only: no libCSV.so built")
  elseif(NOT EXISTS ${WORK}/library_only/demo/csv_demo)
    list(APPEND problems "library_only: no demonstration built")
  endif()
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "builds without the test dependencies:\n  ${text}")
endif()
