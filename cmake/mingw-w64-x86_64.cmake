# Cross build for 64-bit Windows with the MinGW-w64 posix thread model
# (std::thread and std::async need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSALY_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSALY_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSALY_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSALY_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot and the dependency prefix
# (TESSALY_WIN_DEPS), never from the Linux system.
set(CMAKE_FIND_ROOT_PATH /usr/${TESSALY_MINGW_TRIPLE} ${TESSALY_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSALY_WIN_DEPS)

# The toolchain's default suffixes would pick import libraries (libz.dll.a).
set(ZLIB_USE_STATIC_LIBS ON)

# Header-only libraries, zstd, libcurl and the toolkit are described by the
# modules in win64/, which know the static forms in the dependency prefix.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/win64)
list(APPEND CMAKE_PREFIX_PATH ${TESSALY_WIN_DEPS})

# Programs that run on a machine with nothing else installed: no runtime DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
