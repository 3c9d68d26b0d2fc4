# The Windows zip: the two programs (static, stripped), the README as a text
# file with Windows line ends, and the licences of everything linked in.
install(TARGETS sevrin cuer RUNTIME DESTINATION . COMPONENT programs)

set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/README.md)
file(READ ${PROJECT_SOURCE_DIR}/README.md _readme)
string(REPLACE "\r\n" "\n" _readme "${_readme}")
string(REPLACE "\n" "\r\n" _readme "${_readme}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/README.txt "${_readme}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION . COMPONENT programs)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT programs)
# GoogleTest is linked into the tests only.
file(GLOB _licences ${TESSALY_WIN_DEPS}/licenses/*.txt)
list(FILTER _licences EXCLUDE REGEX "/googletest\\.txt$")
install(FILES ${_licences} DESTINATION licenses COMPONENT programs)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tessaly-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME tessaly-tools-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL programs)
include(CPack)
