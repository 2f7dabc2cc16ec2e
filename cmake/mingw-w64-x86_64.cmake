# Cross build for Windows x86-64 with Debian's mingw-w64 (the -posix variant: the -win32 one has
# no std::thread). Used by CMakePresets.json's "windows": cmake --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORRIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORRIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORRIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORRIN_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw sysroot only: /usr/include holds glibc's headers. The
# header-only libraries the build needs from Debian are linked in by the top-level CMakeLists.
set(CMAKE_FIND_ROOT_PATH /usr/${VORRIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++ 12 without futexes (as here) builds std::binary_semaphore on an atomic wait that can
# miss its wake-up, and std::stop_callback's destructor waits on one while its callback runs on
# another thread: a thread woken by its own stop callback could then hang for ever. The POSIX
# semaphore (winpthreads, on a Win32 semaphore) has no such gap. Every file must agree on it, as
# it changes the layout of the stop-callback record.
set(CMAKE_CXX_FLAGS_INIT "-D_GLIBCXX_USE_POSIX_SEMAPHORE=1")

# Release builds are at -O2 (the top-level CMakeLists.txt). -Os fails to link with gcc 12 here:
# libstdc++.a defines type_info's operator== out of line, and so does every object that does not
# inline it.
# Symbols are no use to anyone running the .exe: stripped, it is half the size.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# One self-contained .exe: libstdc++, libgcc and winpthread linked in, so it imports system DLLs
# only and runs wherever it is copied.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs (and gtest's discovery of their cases) run under wine, through a runner that
# silences wine's own diagnostics (they would mix into the programs' output) and starts once more
# a program that wine failed to start at all (scripts/wine-run.sh says how that is told).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
