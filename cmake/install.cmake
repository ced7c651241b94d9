# What `cmake --install` puts on the system: the program, its desktop entry
# and its icons in the hicolor theme, named after the application id.
include(GNUInstallDirs)
install(TARGETS lumisong RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/${LUMISONG_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${LUMISONG_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128@2/apps
        RENAME ${LUMISONG_APP_ID}.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/lumisong.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${LUMISONG_APP_ID}.svg)
