# What `cmake --install` puts where, and the two Debian packages CPack makes from it
# (scripts/package): "vkrscan" holds the command-line programs, "vkrscaner" the window.
include(GNUInstallDirs)

set(VKR_APPSTREAM_ID "org.example.vkrscaner" CACHE STRING
    "AppStream component id (reverse domain name of whoever ships the packages)")
set(VKR_PACKAGE_MAINTAINER "VKR Scaner packager <packager@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

set(_cli_programs vkrscan vkrtrace vkrbus-sim)
set(_programs vkrscaner ${_cli_programs})
foreach(p ${_programs})
  if(NOT TARGET ${p})
    message(FATAL_ERROR "cmake/Install.cmake: program target ${p} is missing")
  endif()
endforeach()

install(TARGETS ${_cli_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vkrscan)
install(TARGETS vkrscaner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vkrscaner)

# Man pages and the packages' changelogs are installed compressed, as Debian's policy asks;
# gzip -n keeps the files' bytes independent of the build time.
find_program(VKR_GZIP gzip REQUIRED)
set(_gen ${CMAKE_BINARY_DIR}/install)
set(_gz "")
foreach(p ${_programs})
  set(_page ${PROJECT_SOURCE_DIR}/docs/man/${p}.1)
  add_custom_command(OUTPUT ${_gen}/man/${p}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen}/man
    COMMAND ${VKR_GZIP} -9nc ${_page} > ${_gen}/man/${p}.1.gz
    DEPENDS ${_page} VERBATIM)
  list(APPEND _gz ${_gen}/man/${p}.1.gz)
endforeach()

string(TIMESTAMP _date "%Y-%m-%d" UTC)
string(TIMESTAMP _rfc_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(pkg vkrscan vkrscaner)
  set(VKR_PACKAGE_NAME ${pkg})
  set(VKR_CHANGELOG_DATE ${_rfc_date})
  configure_file(${PROJECT_SOURCE_DIR}/data/changelog.in ${_gen}/${pkg}/changelog @ONLY)
  add_custom_command(OUTPUT ${_gen}/${pkg}/changelog.gz
    COMMAND ${VKR_GZIP} -9nc ${_gen}/${pkg}/changelog > ${_gen}/${pkg}/changelog.gz
    DEPENDS ${_gen}/${pkg}/changelog VERBATIM)
  list(APPEND _gz ${_gen}/${pkg}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/data/copyright ${_gen}/${pkg}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${pkg})
endforeach()
add_custom_target(vkr_install_files ALL DEPENDS ${_gz})

foreach(p ${_cli_programs})
  install(FILES ${_gen}/man/${p}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT vkrscan)
endforeach()
install(FILES ${_gen}/man/vkrscaner.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT vkrscaner)
# Where bash-completion looks for a command's completion when it is first completed.
install(FILES ${PROJECT_SOURCE_DIR}/data/completion/vkrscan
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT vkrscan)

# The desktop entry, the icon and the AppStream description of the window.
install(FILES ${PROJECT_SOURCE_DIR}/data/vkrscaner.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT vkrscaner)
install(FILES ${VKR_ICON_SVG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT vkrscaner)
foreach(size 48 256)
  install(FILES ${VKR_ICON_DIR}/vkrscaner-${size}.png RENAME vkrscaner.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT vkrscaner)
endforeach()
set(VKR_RELEASE_DATE ${_date})
configure_file(${PROJECT_SOURCE_DIR}/data/vkrscaner.metainfo.xml.in
               ${_gen}/${VKR_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${_gen}/${VKR_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT vkrscaner)

# The Debian packages. CPack indents the description's lines after the first (the synopsis).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vkrscaner)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VKR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VKR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vkrscan vkrscaner)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_VKRSCAN_PACKAGE_NAME vkrscan)
set(CPACK_DEBIAN_VKRSCANER_PACKAGE_NAME vkrscaner)
set(CPACK_DEBIAN_VKRSCANER_PACKAGE_DEPENDS "vkrscan (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_VKRSCAN_DESCRIPTION
"scan a serial measurement bus for TORNEX and VKR modules (command line)
vkrscan searches a serial measurement bus for addressed modules over a
local serial port, a TCP connection to a serial-to-Ethernet converter or
an FTDI USB-serial adapter, and prints what it finds as a table, CSV or
JSON. The package also holds vkrtrace, which prints the bus traffic of a
scan, and vkrbus-sim, a simulated bus served as a serial-to-Ethernet
converter on loopback TCP or behind a pseudo-terminal.")
set(CPACK_COMPONENT_VKRSCANER_DESCRIPTION
"scan a serial measurement bus for TORNEX and VKR modules (window)
VKR Scaner is the desktop program: pick a connection (serial port, TCP
serial-to-Ethernet converter or FTDI USB-serial adapter), tick the bus
protocols and press Start; each module that answers appears in the list.")
include(CPack)
