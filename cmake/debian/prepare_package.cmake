# Run by cpack on the staged tree before it builds the Debian package: what Debian asks of a
# package beyond the installed files.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
find_program(GZIP_PROGRAM gzip REQUIRED)
find_program(STRIP_PROGRAM strip REQUIRED)
find_program(OBJCOPY_PROGRAM objcopy REQUIRED)

# gzip -n: no name or time stamp inside, so the same tree gives the same package.
function(compress file)
  execute_process(COMMAND "${GZIP_PROGRAM}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(GLOB manual_pages "${root}/share/man/man*/*")
foreach(page IN LISTS manual_pages)
  if(NOT page MATCHES "\\.gz$")
    compress("${page}")
  endif()
endforeach()

# The programs and the shared library are stripped; their debug information stays beside the
# package, in tonvek-debug/ as a tree to copy onto / (gdb finds each file by its debug link).
set(debug_root "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}-debug/usr/lib/debug${CPACK_PACKAGING_INSTALL_PREFIX}")
file(REMOVE_RECURSE "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}-debug")
file(GLOB binaries "${root}/bin/*" "${root}/lib/*.so.*" "${root}/lib/*/*.so.*")
foreach(binary IN LISTS binaries)
  if(IS_SYMLINK "${binary}")
    continue()
  endif()
  file(RELATIVE_PATH name "${root}" "${binary}")
  get_filename_component(folder "${debug_root}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND "${OBJCOPY_PROGRAM}" --only-keep-debug "${binary}" "${debug_root}/${name}.debug"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${STRIP_PROGRAM}" --strip-unneeded --remove-section=.comment --remove-section=.note
    "${binary}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${OBJCOPY_PROGRAM}" "--add-gnu-debuglink=${debug_root}/${name}.debug" "${binary}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The static library keeps its symbols (linking needs them) and loses its debug information, which
# made most of the installed size.
file(GLOB archives "${root}/lib/*.a" "${root}/lib/*/*.a")
foreach(archive IN LISTS archives)
  execute_process(COMMAND "${STRIP_PROGRAM}" --strip-debug "${archive}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
if(CPACK_TONVEK_LICENSE STREQUAL "")
  set(license "not stated: the Tonvek sources carry no licence.")
else()
  set(license "${CPACK_TONVEK_LICENSE}")
endif()
file(WRITE "${doc}/copyright"
  "Tonvek ${CPACK_PACKAGE_VERSION}: ${CPACK_PACKAGE_DESCRIPTION_SUMMARY}.\n\n"
  "Copyright: ${CPACK_TONVEK_COPYRIGHT}\n\n"
  "License: ${license}\n")

# A native package's changelog; SOURCE_DATE_EPOCH, when set, fixes its date.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
  "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
  "  * Packaged from the Tonvek ${CPACK_PACKAGE_VERSION} sources; their history is in their repository.\n\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
compress("${doc}/changelog")
