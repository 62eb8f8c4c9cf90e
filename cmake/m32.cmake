# A 32-bit x86 build on an x86-64 Linux host with the host's compilers
# (Debian: apt-get install gcc-multilib g++-multilib). GoogleTest must be
# 32-bit too: build it from its sources with -DCSV_GTEST_SOURCE_DIR (the m32
# preset uses Debian's /usr/src/googletest).
# -Wno-psabi: without SSE, gcc notes that internal functions passing vector
# types by value have another calling convention than with SSE; no vector type
# crosses the library's C interface, so the note says nothing about its ABI.
set(CMAKE_C_FLAGS_INIT "-m32 -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-m32 -Wno-psabi")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(FIND_LIBRARY_USE_LIB32_PATHS TRUE)
set(FIND_LIBRARY_USE_LIB64_PATHS FALSE)
