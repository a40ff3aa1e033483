# The Debian package: cmake --build build --target package (or cpack in the
# build folder) writes torquelink2_<version>_<arch>.deb there, holding the
# program, the desktop entry, the icons, the udev rule and the documentation
# under /usr (see CMakeLists.txt beside this file for what goes where).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torquelink2)
set(CPACK_PACKAGE_VENDOR VELDRA)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "data transfer for the VELDRA digital torque wrench")
set(CPACK_PACKAGE_DESCRIPTION
"Torquelink 2 finds the wrench's CH9143 USB dongle by itself, sets the
wrench's clock and pulls every stored tightening into a local store without
duplicates. Records can be browsed, annotated, deleted and restored, exported
as Excel, CSV, PDF or PNG, and printed as a company-branded torque report.
.
A udev rule gives the logged-in user access to the dongle's serial port and
keeps ModemManager away from it.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TL2_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links (GTK, WebKitGTK, libserialport, Brotli, ...)
# come from dpkg-shlibdeps; lpstat, which lists the printers, is a program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
