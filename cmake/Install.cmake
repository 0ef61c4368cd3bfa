# Install layout: the application and trv side by side in bin/ (trv starts
# the application it finds beside its own executable), the desktop entry
# that registers the tarvelcompare: link scheme, and the application icon.
# Included after every program target exists.
include(GNUInstallDirs)

if(TARGET trv)
  install(TARGETS trv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # trv loads its image report module from beside its own executable.
  install(TARGETS trv_image LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET TarvelCompare)
  install(TARGETS TarvelCompare RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/app/resources/tarvelcompare.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/app/resources/icons/tarvelcompare.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
