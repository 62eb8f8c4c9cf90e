# The ctest check that fuzz/corpus matches make_corpus (check_corpus.cmake).
# It needs no fuzzer, so it runs in every test build.
add_executable(csv_make_corpus ${CMAKE_CURRENT_LIST_DIR}/make_corpus.cpp)
target_include_directories(csv_make_corpus PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_test(NAME fuzz_corpus_matches_tables
  COMMAND ${CMAKE_COMMAND} -DMAKE_CORPUS=$<TARGET_FILE:csv_make_corpus>
          -DCORPUS=${CMAKE_CURRENT_LIST_DIR}/corpus -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus
          -P ${CMAKE_CURRENT_LIST_DIR}/check_corpus.cmake)
