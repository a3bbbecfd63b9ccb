# The Debian package: `cpack -G DEB` in a build configured with CMAKE_INSTALL_PREFIX=/usr
# (scripts/package.sh does it all). Everything the package holds comes from the install rules;
# this file adds the package's own papers (control data, copyright, changelog, maintainer
# scripts) and computes the dependencies from the binaries with dpkg-shlibdeps.
set(KFP_PACKAGE_MAINTAINER "kfp developers <kfp-dev@korvex.com>" CACHE STRING
    "Maintainer field of the Debian package")
set(KFP_PACKAGE_VERSION "${PROJECT_VERSION}")

# The copyright and a compressed changelog, where Debian keeps them for every package.
string(TIMESTAMP KFP_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(kfp_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${kfp_changelog} @ONLY)
add_custom_command(OUTPUT ${kfp_changelog}.gz
  COMMAND gzip -9 -n -c ${kfp_changelog} > ${kfp_changelog}.gz
  DEPENDS ${kfp_changelog}
  COMMENT "Compressing the package changelog")
add_custom_target(kfp_package_changelog ALL DEPENDS ${kfp_changelog}.gz)
set(kfp_docdir ${CMAKE_INSTALL_DATADIR}/doc/kfp)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${kfp_docdir})
install(FILES ${kfp_changelog}.gz DESTINATION ${kfp_docdir} RENAME changelog.gz)
# The lintian warnings kept on purpose, each with its reason.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kfp)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kfp)
set(CPACK_PACKAGE_VERSION ${KFP_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "kfp developers")
set(CPACK_PACKAGE_CONTACT "${KFP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programmer and debugger for KR80 microcontrollers")
set(CPACK_PACKAGE_DESCRIPTION
"kfp programs KR80 microcontrollers (8051 core) through their USB-HID
programmer: read, write, erase, blank-check and verify program flash and
data EEPROM, edit configuration options and the UID, keep firmware in HEX,
BIN, DEE and project files, and update the programmer's firmware.
.
The package holds the window kfp, kfp-cli for scripts and production lines,
kfp-debug for source-level debugging of SDCC programs (gdb-like commands or
the Debug Adapter Protocol), the link library libhidlink with its header,
the Keil debug driver, a udev rule that gives the logged-in user access to
the programmer, manual pages and shell completion.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvex.com/kfp")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libhidlink and libkfp_hid live in the system's library folder: a shlibs file for packages that
# link them, and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Started by name from the menus and file managers; udev applies the rule. Qt's own translations
# give the standard buttons and file dialogs in Chinese (without them they stay English).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "udev, shared-mime-info, desktop-file-utils, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sdcc")
# Our own maintainer scripts take the place of the ldconfig calls CPack would write, so the
# ldconfig run comes from a trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm
    ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
