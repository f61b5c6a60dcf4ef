# The program's version for the programs and the packages: the header
# generated/bootkiv_version.h (kBootKivVersion; link the INTERFACE target
# `bootkiv_version` to include it) and the version and changelog the Debian
# packages carry. cmake/write_version.cmake works them out; it runs at every
# build, so a new commit shows without re-running cmake.

# Safe to include more than once (packaging.cmake does; the top level may too).
include_guard(GLOBAL)
find_package(Git QUIET)
find_program(GZIP_EXECUTABLE gzip REQUIRED)

set(BOOTKIV_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
# The Debian revision: 1 for every build of the same upstream version.
set(BOOTKIV_DEB_RELEASE 1)
set(BOOTKIV_VERSION_ARGS
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DOUTPUT_DIR=${BOOTKIV_GENERATED_DIR}
    -DPROJECT_VERSION=${PROJECT_VERSION}
    -DDEB_RELEASE=${BOOTKIV_DEB_RELEASE}
    -DGIT_EXECUTABLE=${GIT_EXECUTABLE}
    -DGZIP_EXECUTABLE=${GZIP_EXECUTABLE}
    -DCHANGELOG_IN=${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in)

# Once now, so the files exist for a configure-only look (IDEs, cpack's defaults).
execute_process(COMMAND ${CMAKE_COMMAND} ${BOOTKIV_VERSION_ARGS} -P ${CMAKE_CURRENT_LIST_DIR}/write_version.cmake
                COMMAND_ERROR_IS_FATAL ANY)

add_custom_target(bootkiv_version_files ALL
  COMMAND ${CMAKE_COMMAND} ${BOOTKIV_VERSION_ARGS} -P ${CMAKE_CURRENT_LIST_DIR}/write_version.cmake
  BYPRODUCTS ${BOOTKIV_GENERATED_DIR}/bootkiv_version.h ${BOOTKIV_GENERATED_DIR}/bootkiv_version.cmake
             ${BOOTKIV_GENERATED_DIR}/changelog.Debian.gz
  COMMENT "Version from the project and git"
  VERBATIM)

add_library(bootkiv_version INTERFACE)
target_include_directories(bootkiv_version INTERFACE ${BOOTKIV_GENERATED_DIR})
add_dependencies(bootkiv_version bootkiv_version_files)
