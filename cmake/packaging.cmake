# Installing and packaging. On Windows a zip with kelvaro.exe, which needs no
# installer and no DLL beside it; elsewhere a Debian package with both
# programs, the desktop entry and the icon in the hicolor sizes.
# Included at the end of the top-level list, once every target exists.

set(CPACK_PACKAGE_NAME kelvaro)
set(CPACK_PACKAGE_VENDOR "Kelvaro")
set(CPACK_PACKAGE_CONTACT "Kelvaro developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Operator-training simulator of a tank under flow and level control")
set(CPACK_PACKAGE_DESCRIPTION
  "Kelvaro trains process operators on a simulated tank filled through an inflow valve under a PI flow loop and emptied through an outflow valve under a PI level loop, with a live plant picture, twenty editable tags and a scrolling three-pen trend chart. kelvaro-sim drives the same window headless from a script.")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS kelvaro RUNTIME DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32)
else()
  include(GNUInstallDirs)
  install(TARGETS kelvaro kelvaro-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/res/kelvaro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 32 48 256)
    install(FILES ${PROJECT_BINARY_DIR}/res/kelvaro-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME kelvaro.png)
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The window system looks its faces up through fontconfig; these metric
  # copies of Arial are the ones it is drawn and tested with.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
endif()

include(CPack)
