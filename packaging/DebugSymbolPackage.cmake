# Run by CPack after the packages are made (CPACK_POST_BUILD_SCRIPTS). The
# -dbgsym package CPack 3.25 makes lists absolute build paths in its md5sums,
# marks the .debug files executable and has no documentation; this rebuilds
# it the way Debian's own debug packages are: md5sums of the package's paths,
# .debug files 0644, and /usr/share/doc/<name>-dbgsym as a link to the doc
# directory of the package it depends on exactly (copyright and changelog).
cmake_minimum_required(VERSION 3.25)

find_program(DPKG_DEB dpkg-deb REQUIRED)

function(fail what)
  message(FATAL_ERROR "debug package: ${what}")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    fail("'${command}' failed (${status}): ${output}")
  endif()
endfunction()

function(write_md5sums root)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/usr/*)
  list(SORT files)
  set(lines "")
  foreach(path IN LISTS files)
    if(NOT IS_SYMLINK ${root}/${path})
      file(MD5 ${root}/${path} sum)
      string(APPEND lines "${sum}  ${path}\n")
    endif()
  endforeach()
  file(WRITE ${root}/DEBIAN/md5sums "${lines}")
  file(CHMOD ${root}/DEBIAN/md5sums PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

function(rebuild_debug_package ddeb)
  set(root ${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-rebuild)
  file(REMOVE_RECURSE ${root})
  run(${DPKG_DEB} --raw-extract ${ddeb} ${root})

  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false ${root}/usr/lib/debug/*.debug)
  if(NOT debug_files)
    fail("${ddeb} holds no .debug file")
  endif()
  foreach(path IN LISTS debug_files)
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()

  file(MAKE_DIRECTORY ${root}/usr/share/doc)
  file(CREATE_LINK ${CPACK_PACKAGE_NAME}
       ${root}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym SYMBOLIC RESULT status)
  if(NOT status EQUAL 0)
    fail("cannot link the documentation directory: ${status}")
  endif()

  write_md5sums(${root})
  run(${DPKG_DEB} --root-owner-group --build ${root} ${ddeb})
  file(REMOVE_RECURSE ${root})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    rebuild_debug_package(${package})
  endif()
endforeach()
