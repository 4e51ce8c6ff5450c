# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package "tvmstation" (cpack -G DEB in the build folder, or
# scripts/package).  Installs under /usr with the layout of TvmInstall.cmake.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tvmstation)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TVM workstation developers")
set(CPACK_PACKAGE_CONTACT "TVM workstation developers <tvm-workstation@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator workstation for the TVM-12 pressure calibrator")
# The long description; cpack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The workstation drives an automatic pressure calibrator with a four-channel
current measuring unit and HART passthrough over a serial line: regulation,
calibrator settings, live graph, verification and calibration of pressure
transmitters and switches, HART configuration, protocols as .xlsx workbooks
and a history of every run.
.
The package holds the Qt program tvmstation, the calibrator simulator
tvmsim (for demonstration and training without a calibrator), the console
tools tvmmon, tvmdiag and tvmhistory, and the workbook templates.
Operators must be members of the group dialout to open serial adapters.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps; the font serves the screens'
# Arial metrics; xdg-open shows the protocols.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
# postinst names the group dialout.  (cpack adds a postrm that runs
# ldconfig because lib/tvm lies under /usr/lib; harmless, left as it is.)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only what the install rules name goes in (no test or benchmark files).
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
# Debian wants its changelog compressed, without a time stamp in the gzip header.
execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog.Debian
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${TVM_INSTALL_DOCDIR})
include(CPack)
