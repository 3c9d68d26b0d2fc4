# Windows cross build: the static multithreaded zstd of the dependency prefix,
# under the target name the Linux build links.
find_path(zstd_INCLUDE_DIR zstd.h REQUIRED)
find_library(zstd_LIBRARY NAMES libzstd.a REQUIRED)
if(NOT TARGET zstd::libzstd_shared)
  add_library(zstd::libzstd_shared STATIC IMPORTED)
  set_target_properties(zstd::libzstd_shared PROPERTIES
    IMPORTED_LOCATION "${zstd_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${zstd_INCLUDE_DIR}")
endif()
set(zstd_FOUND TRUE)
