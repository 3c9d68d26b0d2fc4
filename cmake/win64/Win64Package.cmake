# The Windows zip: the two programs (static, stripped), a README for Windows
# users, the client's full description and the licences of everything linked
# in, all as text files that Notepad and `type` show right.
install(TARGETS sevrin cuer RUNTIME DESTINATION . COMPONENT programs)

# Copies a text file with Windows line ends and the version in place of
# @PROJECT_VERSION@. A file that is not plain ASCII (UTF-8 names in a licence,
# say) gets a UTF-8 byte-order mark, without which Windows tools read it in
# the ANSI code page.
function(tessaly_windows_text source destination)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  string(REGEX MATCH "[^\t\r\n -~]" other "${text}")
  if(other)
    string(ASCII 239 187 191 bom)
    string(FIND "${text}" "${bom}" at)
    if(NOT at EQUAL 0)
      set(text "${bom}${text}")
    endif()
  endif()
  file(WRITE ${destination} "${text}")
endfunction()

set(_zip_text ${CMAKE_BINARY_DIR}/packaging/zip)
file(REMOVE_RECURSE ${_zip_text})
tessaly_windows_text(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${_zip_text}/README.txt)
tessaly_windows_text(${PROJECT_SOURCE_DIR}/docs/cuer.md ${_zip_text}/docs/cuer.txt)
tessaly_windows_text(${PROJECT_SOURCE_DIR}/LICENSE ${_zip_text}/LICENSE.txt)
# GoogleTest is linked into the tests only.
file(GLOB _licences ${TESSALY_WIN_DEPS}/licenses/*.txt)
list(FILTER _licences EXCLUDE REGEX "/googletest\\.txt$")
foreach(_licence IN LISTS _licences)
  get_filename_component(_name ${_licence} NAME)
  tessaly_windows_text(${_licence} ${_zip_text}/licenses/${_name})
endforeach()
install(DIRECTORY ${_zip_text}/ DESTINATION . COMPONENT programs)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tessaly-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME tessaly-tools-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL programs)
include(CPack)
