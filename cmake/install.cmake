# Installed layout (cmake --install, and the .deb built by cpack):
#   bin/veldra, bin/update, share/applications/veldra.desktop,
#   share/icons/hicolor/{48x48/apps/veldra.png,scalable/apps/veldra.svg},
#   share/doc/veldra/uputstvo.pdf (when present).
# An installed program finds its folder unwritable and keeps each user's tables, settings
# and reports in the user's XDG folders.
include(GNUInstallDirs)

install(TARGETS veldra update RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/app/desktop/veldra.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/res/veldra.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
install(FILES ${PROJECT_SOURCE_DIR}/app/desktop/veldra.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The manual is published beside releases; a copy placed in doc/ is installed with them.
install(FILES ${PROJECT_SOURCE_DIR}/doc/uputstvo.pdf
        DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veldra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Veldra")
set(CPACK_PACKAGE_CONTACT "Veldra <veldra@example.rs>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "VAT totals, tables and reports from the XML journal of fiscal invoices")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run-time programs the libraries do not name: the document opener behind every report and
# the fonts the reports are set in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, fonts-liberation2")
include(CPack)
