# SPDX-License-Identifier: GPL-3.0-or-later
# The installed layout, in one place (included at the end of the top file,
# once every target exists):
#
#   bin/                      the programs
#   lib/tvm/                  the shared libraries (private to the programs)
#   share/tvm/                workbook templates, read-only data
#   share/applications/       desktop entry
#   share/metainfo/           software-centre entry (AppStream)
#   share/man/man1/           manual pages
#   share/icons/hicolor/...   icon
#   share/doc/tvmstation/     README, notes, licence notices of bundled data
#   lib/systemd/user/         the user timer that sends a station's waiting runs
#
# Nothing refers to the build folder or to the prefix: the programs find the
# libraries through the run path $ORIGIN/../lib/tvm, the libraries find each
# other through $ORIGIN, data is looked up beside the program first (build
# tree) and then in ../share/tvm, so a prefix can be moved as a whole.
include(GNUInstallDirs)
# "cmake --install" and cpack take what is built; they do not build the
# tests and benchmarks first (scripts/package builds just what installs).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(TVM_INSTALL_LIBDIR lib/tvm)
set(TVM_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/tvm)
set(TVM_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/tvmstation)

set(tvm_installed_programs tvmstation tvmsim tvmmon tvmdiag tvmhistory_cli tvmrun)
set(tvm_installed_libraries tvmplatform tvm tvmsim_model xlreport tvmhistory tvmdcc)

foreach(t ${tvm_installed_programs})
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${TVM_INSTALL_LIBDIR}")
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

foreach(t ${tvm_installed_libraries})
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${t} LIBRARY DESTINATION ${TVM_INSTALL_LIBDIR})
  endif()
endforeach()

# Workbook templates, packed at build time into <build>/bin.
if(TARGET xlreport)
  install(DIRECTORY ${TVM_BIN_DIR}/template_xml ${TVM_BIN_DIR}/xls_template
    DESTINATION ${TVM_INSTALL_DATADIR})
endif()

if(TARGET tvmstation)
  install(FILES ${CMAKE_SOURCE_DIR}/tvmstation/tvmstation.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME org.example.tvmstation.metainfo.xml)
  install(FILES ${CMAKE_SOURCE_DIR}/tvmstation/tvmstation.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/tvmstation/icons/tvmstation.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The certificate schemas with their notices: tvmhistory verify reads them.
if(TARGET tvmdcc)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/dcc/schema/ DESTINATION ${TVM_INSTALL_DATADIR}/dcc-schema)
endif()

# tvmrun's example procedure files.
if(TARGET tvmrun)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${TVM_INSTALL_DOCDIR}/examples
    FILES_MATCHING PATTERN "*.ini")
endif()

# The user timer and service that send the runs a station keeps for the
# lab's server (docs/history.md).
if(TARGET tvmhistory_cli)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/tvmhistory-send.service
    ${CMAKE_SOURCE_DIR}/packaging/systemd/tvmhistory-send.timer DESTINATION lib/systemd/user)
endif()

# Documentation and the licence notices of the bundled HART table data
# (compiled into libtvm.so; the notices go wherever it goes).
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${TVM_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${TVM_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md")
install(FILES ${CMAKE_SOURCE_DIR}/tvm/data/hart/SOURCES.md
  DESTINATION ${TVM_INSTALL_DOCDIR} RENAME hart-tables-SOURCES.md)
# Debian's copyright file, made from the licence tags of the tree.
include(${CMAKE_SOURCE_DIR}/cmake/TvmCopyright.cmake)
tvm_write_copyright(${CMAKE_BINARY_DIR}/packaging/copyright)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${TVM_INSTALL_DOCDIR})

include(${CMAKE_SOURCE_DIR}/cmake/TvmPackage.cmake)
