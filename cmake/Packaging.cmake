# Install rules and the Debian package (cpack -G DEB) for Linux.
#
# The launcher updates the folder it runs from, so the installed executable lives in
# lib/patchmere and bin/patchmere is a small script that runs each user's own copy of it from
# their data folder (see packaging/linux/patchmere.in).
if(WIN32)
  return()
endif()

include(GNUInstallDirs)

set(PATCHMERE_PACKAGE_CONTACT "Patchmere operators <operators@example.invalid>" CACHE STRING
    "Maintainer named in the Debian package")

if(TARGET patchmere)
  # A private program, so it lives in lib/patchmere whatever the library folder is.
  set(patchmere_launcher_dir lib/patchmere)
  install(TARGETS patchmere RUNTIME DESTINATION ${patchmere_launcher_dir})
  file(RELATIVE_PATH PATCHMERE_LAUNCHER_FROM_BIN
       /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${patchmere_launcher_dir}/patchmere)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/patchmere.in
                 ${PROJECT_BINARY_DIR}/packaging/patchmere @ONLY)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/patchmere DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/patchmere.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/app/assets/icon.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps RENAME patchmere.png)
endif()
if(TARGET patchmere-publish)
  install(TARGETS patchmere-publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME patchmere)
set(CPACK_PACKAGE_VENDOR "Patchmere")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Game updater and launcher, with the operators' publishing tool")
set(CPACK_PACKAGE_DESCRIPTION
    "patchmere shows the game's title window, brings the game files up to date from the update site and starts the game client. patchmere-publish publishes, checks, mirrors and previews update sites.")
set(CPACK_PACKAGE_CONTACT "${PATCHMERE_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The game clients are Windows programs; the launcher runs them through wine when it is there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS wine)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
