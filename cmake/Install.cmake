# Installation of the two programs (with man pages and bash completions) and
# of the sequence-file library as a CMake package; Debian packaging of the
# programs through CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TESSALY_PROGRAMS sevrin)
if(TARGET cuer)
  list(APPEND TESSALY_PROGRAMS cuer)
endif()
install(TARGETS ${TESSALY_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

foreach(page sevrin cuer)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/completions/sevrin ${PROJECT_SOURCE_DIR}/completions/cuer
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT programs)

# The library: what a program that reads or writes sequence files needs,
# and nothing of the handlers' insides.
set(SEQUENCE_FILE_PUBLIC_HEADERS
  ChannelRange.h CompressionType.h FileStream.h FSEQFile.h UncompressedFrameData.h
  V1FSEQFile.h V2FSEQFile.h VariableHeader.h)
list(TRANSFORM SEQUENCE_FILE_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/sequence_file/)
install(FILES ${SEQUENCE_FILE_PUBLIC_HEADERS}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sequence_file COMPONENT library)
install(TARGETS sequence_file sequence_file_handlers EXPORT SequenceFileTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set(SEQUENCE_FILE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/SequenceFile)
install(EXPORT SequenceFileTargets NAMESPACE SequenceFile::
        DESTINATION ${SEQUENCE_FILE_CMAKE_DIR} COMPONENT library)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/SequenceFileConfig.cmake.in
  ${CMAKE_BINARY_DIR}/SequenceFileConfig.cmake INSTALL_DESTINATION ${SEQUENCE_FILE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/SequenceFileConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/SequenceFileConfig.cmake
              ${CMAKE_BINARY_DIR}/SequenceFileConfigVersion.cmake
        DESTINATION ${SEQUENCE_FILE_CMAKE_DIR} COMPONENT library)

# Debian package of the programs; its dependencies are computed from the
# libraries the programs actually link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaly-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessaly tools maintainers <tools@tessaly.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sequence-file converter and automation client for Tessaly")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL programs)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
