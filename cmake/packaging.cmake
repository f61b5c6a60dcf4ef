# What `cmake --install` puts where, and the two Debian packages that CPack
# builds from it (`cpack -G DEB` in the build folder; scripts/package_check.sh
# does it all, runs lintian and tries the installed programs). Included at the
# end of the top-level CMakeLists.txt, so every target of the subfolders exists
# here.
#
# Two install components, one package each:
#   window  -> bootkiv      the window, its menu entry, icon and manual page
#   cli     -> bootkiv-cli  bootkiv-cli and bootkiv-sim (Qt Core only, no Qt
#                           Widgets or Gui), their manual pages, the bash
#                           completion, and the guides
# bootkiv recommends bootkiv-cli rather than depending on it: the window runs
# alone, but the simulator and the guides that go with it are there.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)

set(BOOTKIV_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(BOOTKIV_MAN1_DIR ${CMAKE_INSTALL_MANDIR}/man1)

# Manual pages ship gzip -9n compressed, as Debian wants them.
set(BOOTKIV_MAN_GZ)
foreach(page bootkiv bootkiv-cli bootkiv-sim)
  set(in ${PROJECT_SOURCE_DIR}/docs/man/${page}.1)
  set(out ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DGZIP_EXECUTABLE=${GZIP_EXECUTABLE} -DIN=${in} -DOUT=${out}
            -P ${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake
    DEPENDS ${in} ${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake
    COMMENT "Compressing the manual page ${page}.1"
    VERBATIM)
  list(APPEND BOOTKIV_MAN_GZ ${out})
endforeach()
add_custom_target(bootkiv_man ALL DEPENDS ${BOOTKIV_MAN_GZ})

# Each package's own doc folder holds the copyright and the changelog.
function(bootkiv_install_debian_docs component package)
  install(FILES ${BOOTKIV_DEBIAN_DIR}/copyright ${BOOTKIV_GENERATED_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

# The window only exists with BOOTKIV_GUI; the desktop entry and icon go with it.
if(TARGET bootkiv)
  install(TARGETS bootkiv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
  install(FILES ${PROJECT_SOURCE_DIR}/app/bootkiv.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT window)
  install(FILES ${PROJECT_SOURCE_DIR}/app/icons/bootkiv.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps COMPONENT window)
  install(FILES ${PROJECT_BINARY_DIR}/man/bootkiv.1.gz DESTINATION ${BOOTKIV_MAN1_DIR} COMPONENT window)
  bootkiv_install_debian_docs(window bootkiv)
endif()

install(TARGETS bootkiv-cli bootkiv-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(FILES ${PROJECT_BINARY_DIR}/man/bootkiv-cli.1.gz ${PROJECT_BINARY_DIR}/man/bootkiv-sim.1.gz
        DESTINATION ${BOOTKIV_MAN1_DIR} COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/tools/cli/completion/bootkiv-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME bootkiv-cli COMPONENT cli)
bootkiv_install_debian_docs(cli bootkiv-cli)

# The guides describe all three programs; they go with the package that every
# installation has, pictures included, laid out as in the sources
# (share/doc/bootkiv-cli/README.md and docs/) so that their links still work.
set(BOOTKIV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/bootkiv-cli)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${BOOTKIV_DOC_DIR} COMPONENT cli)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${BOOTKIV_DOC_DIR}/docs COMPONENT cli
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "man" EXCLUDE)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "bootkiv")
set(CPACK_PACKAGE_VENDOR "BootKiv developers")
set(BOOTKIV_MAINTAINER "BootKiv developers <bootkiv@example.org>")
set(CPACK_PACKAGE_CONTACT "${BOOTKIV_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BOOTKIV_MAINTAINER}")
# Packages go to /usr whatever CMAKE_INSTALL_PREFIX a plain `cmake --install` uses.
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
# Directories 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
if(TARGET bootkiv)
  set(CPACK_COMPONENTS_ALL window cli)
else()
  set(CPACK_COMPONENTS_ALL cli)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE "bootkiv")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The Qt 5 and Boost runtime packages come from each package's own programs
# (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BOOTKIV_DEB_RELEASE})

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME "bootkiv")
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "bootkiv-cli, qttranslations5-l10n")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "Firmware update utility for a field data recorder (window)
BootKiv reads the firmware table of a field data recorder, erases and boots
its slots, restarts its signal processor and writes new *.tfw firmware images
over UDP.

This package holds the window, bootkiv, with its Russian texts and the
password keypad. The command line and the simulated recorder are in
bootkiv-cli.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME "bootkiv-cli")
# Up to 1.0.0 one package named bootkiv held these programs.
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "bootkiv (<< 1.0.0-1~)")
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "bootkiv (<< 1.0.0-1~)")
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "Firmware update utility for a field data recorder (command line)
BootKiv reads the firmware table of a field data recorder, erases and boots
its slots, restarts its signal processor and writes new *.tfw firmware images
over UDP or a serial port.

This package holds bootkiv-cli, the command line over the same engine as the
window, which also checks and builds *.tfw files, and bootkiv-sim, a
simulated recorder for trying both without the hardware. Neither needs a
display.")

# The version is read when cpack runs, from what the last build wrote, so the
# packages carry the same version as the programs inside them.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT
     "include(\"${BOOTKIV_GENERATED_DIR}/bootkiv_version.cmake\")
set(CPACK_PACKAGE_VERSION \"\${BOOTKIV_VERSION}\")
set(CPACK_DEBIAN_PACKAGE_VERSION \"\${BOOTKIV_VERSION}\")
" @ONLY)

include(CPack)
