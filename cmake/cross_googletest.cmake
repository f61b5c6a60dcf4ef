# GoogleTest for a cross build, compiled from Debian's sources (googletest)
# with the cross compiler: a static library with Windows' own threads, no
# GoogleMock. Its targets are GTest::gtest and GTest::gtest_main (and gtest,
# gtest_main), as find_package(GTest) names them. Shared by the whole Windows
# build and the serial layer's stand-alone project.
macro(bootkiv_cross_googletest binary_dir)
  set(BOOTKIV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  if(NOT EXISTS "${BOOTKIV_GTEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "No GoogleTest sources in ${BOOTKIV_GTEST_SOURCE} (apt-get install googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  add_subdirectory("${BOOTKIV_GTEST_SOURCE}" "${binary_dir}" EXCLUDE_FROM_ALL)
endmacro()
