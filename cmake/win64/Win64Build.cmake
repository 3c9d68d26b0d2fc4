if(NOT TESSALY_WIN_DEPS)
  message(FATAL_ERROR "Windows build: set TESSALY_WIN_DEPS to the dependency prefix that "
                      "tools/build-windows-deps.sh prints (tools/build-windows.sh does it all)")
endif()

# Windows cross build: programs and tests run under Wine, in a prefix of their
# own inside the build folder. A UTF-8 locale on the Linux side lets non-ASCII
# arguments reach the programs intact. A start that Wine itself fails is tried
# again by run-under-wine.sh.
set(TESSALY_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "Wine prefix the Windows tests run in")
find_program(TESSALY_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(TESSALY_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      bash ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh env WINEPREFIX=${TESSALY_WINEPREFIX} WINEDEBUG=-all LC_ALL=C.UTF-8 ${TESSALY_WINE64})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Win64Manifest.cmake)
