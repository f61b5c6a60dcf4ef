# What `cmake --install` puts where, and the Debian package that CPack builds
# from it (`cpack -G DEB` in the build folder; scripts/package_check.sh does it
# all and tries the installed programs). Included at the end of the top-level
# CMakeLists.txt, so every target of the subfolders exists here.
include(GNUInstallDirs)

# The window only exists with BOOTKIV_GUI; the desktop entry and icon go with it.
if(TARGET bootkiv)
  install(TARGETS bootkiv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/app/bootkiv.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/app/icons/bootkiv.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
endif()
install(TARGETS bootkiv-cli bootkiv-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The guides travel with the programs, pictures included, laid out as in the
# sources (share/doc/bootkiv/README.md and docs/) so that their links still work.
set(BOOTKIV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/bootkiv)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${BOOTKIV_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${BOOTKIV_DOC_DIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "bootkiv")
set(CPACK_PACKAGE_VENDOR "BootKiv developers")
set(CPACK_PACKAGE_CONTACT "BootKiv developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware update utility for a field data recorder")
set(CPACK_PACKAGE_DESCRIPTION
    "BootKiv reads the firmware table of a field data recorder, erases and boots its slots, \
restarts its signal processor and writes new *.tfw firmware images over UDP. The package \
holds the window (bootkiv), the command line over the same engine (bootkiv-cli) and a \
simulated recorder for trying both without the hardware (bootkiv-sim).")
# Packages go to /usr whatever CMAKE_INSTALL_PREFIX a plain `cmake --install` uses.
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "BootKiv developers")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Qt 5 and Boost runtime packages come from the programs' own links
# (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
