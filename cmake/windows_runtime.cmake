# The DLLs the Windows programs load, found once at configure time and copied
# beside the programs in the build folder (bin/), laid out as in the installed
# folder, so that the programs and their tests run there under wine:
#   the MinGW-w64 runtime   libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll
#   Qt                      Qt5Core.dll (+ Gui, Widgets, Test with the window),
#                           platforms/qwindows.dll, styles/qwindowsvistastyle.dll
#                           (and platforms/qoffscreen.dll for the tests)
#   qt.conf                 Qt's translations in translations/ beside the programs
#   translations/qtbase_ru.qm  from the build machine (qttranslations5-l10n)
# cmake/windows_packaging.cmake installs the same set, less what only the tests use.
include_guard(GLOBAL)

set(BOOTKIV_BIN_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

set(BOOTKIV_MINGW_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  list(APPEND BOOTKIV_MINGW_DLLS ${path})
endforeach()

function(bootkiv_imported_file out target)
  foreach(prop IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION)
    get_target_property(loc ${target} ${prop})
    if(loc)
      set(${out} ${loc} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "No file for ${target}")
endfunction()

set(BOOTKIV_QT_DLLS)
set(BOOTKIV_QT_TEST_DLLS)
set(BOOTKIV_QT_PLUGINS) # pairs: folder;file
set(BOOTKIV_QT_TEST_PLUGINS)
if(BOOTKIV_QT)
  set(modules Core)
  if(BOOTKIV_GUI)
    list(APPEND modules Gui Widgets)
  endif()
  foreach(m ${modules})
    bootkiv_imported_file(dll Qt5::${m})
    list(APPEND BOOTKIV_QT_DLLS ${dll})
  endforeach()
  if(BOOTKIV_GUI)
    bootkiv_imported_file(dll Qt5::Test)
    list(APPEND BOOTKIV_QT_TEST_DLLS ${dll})
    bootkiv_imported_file(dll Qt5::QWindowsIntegrationPlugin)
    list(APPEND BOOTKIV_QT_PLUGINS platforms ${dll})
    # The tests draw off screen, as on Linux; not installed.
    bootkiv_imported_file(dll Qt5::QOffscreenIntegrationPlugin)
    list(APPEND BOOTKIV_QT_TEST_PLUGINS platforms ${dll})
    if(TARGET Qt5::QWindowsVistaStylePlugin)
      bootkiv_imported_file(dll Qt5::QWindowsVistaStylePlugin)
      list(APPEND BOOTKIV_QT_PLUGINS styles ${dll})
    endif()
  endif()

  find_file(BOOTKIV_QTBASE_RU_QM qtbase_ru.qm PATHS /usr/share/qt5/translations NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
            DOC "Qt's Russian texts (Debian package qttranslations5-l10n)")
  if(NOT BOOTKIV_QTBASE_RU_QM)
    message(FATAL_ERROR "qtbase_ru.qm not found (apt-get install qttranslations5-l10n)")
  endif()
  set(BOOTKIV_QT_CONF ${PROJECT_BINARY_DIR}/windows/qt.conf)
  file(CONFIGURE OUTPUT ${BOOTKIV_QT_CONF} CONTENT "[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n")
endif()

file(COPY ${BOOTKIV_MINGW_DLLS} ${BOOTKIV_QT_DLLS} ${BOOTKIV_QT_TEST_DLLS} DESTINATION ${BOOTKIV_BIN_DIR})
set(plugins ${BOOTKIV_QT_PLUGINS} ${BOOTKIV_QT_TEST_PLUGINS})
while(plugins)
  list(POP_FRONT plugins folder dll)
  file(COPY ${dll} DESTINATION ${BOOTKIV_BIN_DIR}/${folder})
endwhile()
if(BOOTKIV_QT)
  file(COPY ${BOOTKIV_QT_CONF} DESTINATION ${BOOTKIV_BIN_DIR})
  file(COPY ${BOOTKIV_QTBASE_RU_QM} DESTINATION ${BOOTKIV_BIN_DIR}/translations)
endif()
