# Cross-compiles the Windows program (64-bit) with Debian's MinGW-w64. The POSIX
# threads variant of the compiler is the one with std::thread, which the test
# framework needs. Everything is linked statically, so dirtally.exe runs on a
# bare Windows without the compiler's runtime DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# Libraries and headers of the target come from the MinGW tree only; programs
# run during the build come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# A release program without its symbol tables: it is what gets copied to
# Windows, and the static runtime's symbols would more than double its size.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT -s)
# Static archives rather than DLL import libraries, also where a find module
# chooses (zlib, for the tests).
set(ZLIB_USE_STATIC_LIBS ON)

