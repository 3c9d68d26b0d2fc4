# Windows cross build: spdlog from its headers only, on the external fmt.
find_package(fmt REQUIRED)
find_path(spdlog_INCLUDE_DIR spdlog/spdlog.h REQUIRED)
if(NOT TARGET spdlog::spdlog)
  add_library(spdlog::spdlog INTERFACE IMPORTED)
  # Defined empty: the headers define it as well, and an equal definition
  # draws no redefinition warning.
  set_target_properties(spdlog::spdlog PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${spdlog_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS "SPDLOG_HEADER_ONLY=;SPDLOG_FMT_EXTERNAL"
    INTERFACE_LINK_LIBRARIES fmt::fmt)
endif()
set(spdlog_FOUND TRUE)
