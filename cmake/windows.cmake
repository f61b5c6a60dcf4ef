# The Windows build (cross-compiled with cmake/mingw-w64.cmake): where its
# dependencies come from. Included by the top level before its find_package
# calls and before it sets its warning flags (GoogleTest keeps its own).
#
#   Boost, Qt          Windows builds from scripts/windows/deps.sh, named by
#                      BOOTKIV_WIN_BOOST and BOOTKIV_WIN_QT (see the toolchain
#                      file); Boost static, Qt shared.
#   CLI11, nlohmann    header-only: the build machine's Debian packages
#   json               (libcli11-dev, nlohmann-json3-dev), through a mirror of
#                      just their headers, so no other header of the build
#                      machine (its C library's above all) reaches the compiler.
#   GoogleTest         compiled from Debian's sources (googletest) with the
#                      cross compiler, as ferro/win32 does.
#   lrelease, lupdate  the build machine's (qttools5-dev-tools): programs, not
#                      libraries, and the Windows Qt has no qttools.
include_guard(GLOBAL)
set(BOOTKIV_WINDOWS_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

set(Boost_USE_STATIC_LIBS ON)

# Every program in one folder, so that the DLLs copied there serve the tests
# under wine as well as the programs.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

function(bootkiv_host_headers pkg target header debian_package)
  file(GLOB hints /usr/share/cmake/${pkg} /usr/lib/cmake/${pkg} /usr/lib/*/cmake/${pkg})
  find_file(BOOTKIV_HOST_${pkg}_VERSION_FILE NAMES ${pkg}ConfigVersion.cmake ${pkg}-config-version.cmake
            PATHS ${hints} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_path(BOOTKIV_HOST_${pkg}_INCLUDE_DIR NAMES ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT BOOTKIV_HOST_${pkg}_VERSION_FILE OR NOT BOOTKIV_HOST_${pkg}_INCLUDE_DIR)
    message(FATAL_ERROR "${pkg} not found on the build machine (apt-get install ${debian_package})")
  endif()
  set(dir ${PROJECT_BINARY_DIR}/host-packages/${pkg})
  string(REGEX MATCH "^[^/]+" top "${header}")
  file(MAKE_DIRECTORY ${dir}/include)
  file(CREATE_LINK ${BOOTKIV_HOST_${pkg}_INCLUDE_DIR}/${top} ${dir}/include/${top} SYMBOLIC)
  # The version check is the package's own; it names no path.
  configure_file(${BOOTKIV_HOST_${pkg}_VERSION_FILE} ${dir}/${pkg}ConfigVersion.cmake COPYONLY)
  file(CONFIGURE OUTPUT ${dir}/${pkg}Config.cmake CONTENT
       "if(NOT TARGET ${target})
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${dir}/include\")
endif()
" @ONLY)
  set(${pkg}_DIR ${dir} CACHE PATH "Header-only ${pkg} of the build machine" FORCE)
endfunction()

bootkiv_host_headers(CLI11 CLI11::CLI11 CLI/CLI.hpp libcli11-dev)
bootkiv_host_headers(nlohmann_json nlohmann_json::nlohmann_json nlohmann/json.hpp nlohmann-json3-dev)

if(BOOTKIV_QT)
  file(GLOB hints /usr/lib/*/cmake/Qt5LinguistTools /usr/lib/cmake/Qt5LinguistTools)
  find_path(Qt5LinguistTools_DIR Qt5LinguistToolsConfig.cmake PATHS ${hints} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
            DOC "The build machine's Qt 5 translation tools")
  if(NOT Qt5LinguistTools_DIR)
    message(FATAL_ERROR "Qt's translation tools not found on the build machine (apt-get install qttools5-dev)")
  endif()
  if(NOT BOOTKIV_WIN_QT)
    message(FATAL_ERROR "No Windows Qt: set BOOTKIV_WIN_QT to the prefix scripts/windows/deps.sh printed, "
                        "or configure with -DBOOTKIV_QT=OFF for the link layers and the engine alone")
  endif()
endif()
if(NOT BOOTKIV_WIN_BOOST)
  message(FATAL_ERROR "No Windows Boost: set BOOTKIV_WIN_BOOST to the prefix scripts/windows/deps.sh printed")
endif()

if(BUILD_TESTING)
  include(${CMAKE_CURRENT_LIST_DIR}/cross_googletest.cmake)
  bootkiv_cross_googletest(${PROJECT_BINARY_DIR}/googletest)
endif()

# After the find_package calls: what the dependencies need on Windows, and the
# DLLs beside the programs in the build folder.
macro(bootkiv_windows_after_find)
  # Asio's sockets are Winsock's; Windows 7 is the oldest it is told to target.
  set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)
  set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS _WIN32_WINNT=0x0601)
  include(${BOOTKIV_WINDOWS_CMAKE_DIR}/windows_runtime.cmake)
endmacro()
