# What `cmake --install` puts where on Windows: one folder holding the programs
# with the DLLs, Qt plugins, qt.conf and Qt's Russian texts they load
# (cmake/windows_runtime.cmake found them), and the guides. scripts/windows/build.sh
# installs it into a staging folder, from which it makes the installer
# (scripts/windows/bootkiv.nsi.in) and the zip.
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)

set(BOOTKIV_PROGRAMS)
foreach(program bootkiv bootkiv-cli bootkiv-sim)
  if(TARGET ${program})
    list(APPEND BOOTKIV_PROGRAMS ${program})
  endif()
endforeach()
if(BOOTKIV_PROGRAMS)
  install(TARGETS ${BOOTKIV_PROGRAMS} RUNTIME DESTINATION .)
endif()
install(FILES ${BOOTKIV_MINGW_DLLS} ${BOOTKIV_QT_DLLS} DESTINATION .)
set(plugins ${BOOTKIV_QT_PLUGINS})
while(plugins)
  list(POP_FRONT plugins folder dll)
  install(FILES ${dll} DESTINATION ${folder})
endwhile()
if(BOOTKIV_QT)
  install(FILES ${BOOTKIV_QT_CONF} DESTINATION .)
  install(FILES ${BOOTKIV_QTBASE_RU_QM} DESTINATION translations)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION doc/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "man" EXCLUDE)
