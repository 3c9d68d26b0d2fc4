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

# Man pages are installed compressed at the highest level and without name or
# time stamp in the gzip header, so that the same sources give the same bytes.
find_program(TESSALY_GZIP gzip REQUIRED)
set(TESSALY_MAN_PAGES)
foreach(page sevrin cuer)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${TESSALY_GZIP} -9nkf ${CMAKE_BINARY_DIR}/man/${page}.1
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
  list(APPEND TESSALY_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${TESSALY_MAN_PAGES})
install(FILES ${TESSALY_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)

# The copyright and change log a Debian package carries; installed with the
# programs everywhere, so an installed copy always states its terms.
set(TESSALY_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tessaly-tools)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog
               @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${TESSALY_GZIP} -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${TESSALY_DOC_DIR} COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/completions/sevrin ${PROJECT_SOURCE_DIR}/completions/cuer
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT programs)

# The library: the file classes and the types their public members use, and
# nothing else: the public include folder of the library, which is all an
# in-tree user of the library sees too. None of these includes another header
# of the library than these (tools/package-check.sh checks it); streams,
# stored frames, damage reports, the handlers and the platform layer stay
# inside.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sequence_file/include/sequence_file
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)
install(TARGETS sequence_file EXPORT SequenceFileTargets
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
# libraries the programs actually link. The programs in it are stripped: their
# debug information goes into a separate -dbgsym package (.ddeb) found by
# build id, as Debian's own packages do it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaly-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessaly tools maintainers <tools@tessaly.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sequence-file converter and automation client for Tessaly")
set(CPACK_PACKAGE_DESCRIPTION
    "Two command-line companions of the Tessaly lighting sequencer.
sevrin converts FSEQ sequence files (versions 1 and 2, uncompressed or in
zstd or zlib blocks, dense or sparse; it also reads the ESEQ variant) and
prints a file's header as one line of JSON. Files of gigabytes stream
through in bounded memory.
cuer sends one automation command to a running Tessaly over HTTP, can start
Tessaly first, checks the JSON answer, prints it and writes its values into
a batch script.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/DebugSymbolPackage.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completions are read by the bash-completion package, which a minimal
# system lacks; without it `sevrin -<TAB>` completes nothing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL programs)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
