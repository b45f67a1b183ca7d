# Packages made from the install tree with CPack; scripts/package makes
# the Debian one. Included after the install rules, as CPack needs.
set(CPACK_PACKAGE_NAME ornika-tracking)
set(CPACK_PACKAGE_VENDOR "BRIMVEX Soft")
# A packaging test rebuilds the package with a higher version to try an upgrade.
set(ORNIKA_PACKAGE_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the packages")
set(CPACK_PACKAGE_VERSION "${ORNIKA_PACKAGE_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "ORNIKA Tracking")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "ORNIKA shipment tracking / отслеживание отправлений ОРНИКА")
# Lines as in the control file; CPack indents them and marks the blank one.
set(CPACK_PACKAGE_DESCRIPTION "\
Desktop client of the ОРНИКА postal service: type a shipment's
identifier and see its number, date of dispatch, sender, recipient and
status. Includes ornika-track, the same check for scripts and terminals.
An HTTP proxy can be set in /etc/ornika-tracking/config.ini.

Клиент почтовой службы ОРНИКА: введите идентификатор отправления и
увидите его номер, дату отправки, отправителя, получателя и состояние. В
пакет входит ornika-track — та же проверка для сценариев и терминала.
Прокси-сервер HTTP задаётся в /etc/ornika-tracking/config.ini.")
set(CPACK_STRIP_FILES ON)
if(UNIX AND NOT APPLE)
    set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORNIKA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORNIKA_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/packaging/conffiles")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugin (xcb, wayland) at run time, so dpkg-shlibdeps
# cannot see it, and libqt6gui6 only recommends it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
# Qt's Russian texts for its own dialogs and messages; libproxy's readers of
# GNOME's or KDE's proxy settings, and its runner of proxy scripts (PAC),
# without which the desktop's proxy configuration is not seen.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-translations-l10n, libproxy1-plugin-gsettings | libproxy1-plugin-kconfig, libproxy1-plugin-webkit")
# Wine's Tahoma, metric-compatible with the font the window is drawn for.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS fonts-wine)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
