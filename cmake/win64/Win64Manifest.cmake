# The application manifest embedded in a Windows program, as a resource
# compiled by the toolchain's windres.
enable_language(RC)

function(tessaly_embed_manifest target)
  set(TESSALY_MANIFEST_PROGRAM ${target})
  set(TESSALY_MANIFEST_FILE ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/win64/program.manifest.in ${TESSALY_MANIFEST_FILE} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/win64/program.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc)
  # windres does not see the manifest as a dependency of the resource.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc PROPERTIES
                              OBJECT_DEPENDS ${TESSALY_MANIFEST_FILE})
endfunction()
