# Installation into /usr and the two Debian packages (`make package`):
#   kestrovan        the command line, the desktop program and their files
#   kestrovan-probe  the probe server and its service
# Paths are Debian's, relative to CMAKE_INSTALL_PREFIX (/usr for the packages).
set(KV_PKG ${KV_SOURCE_DIR}/packaging)
set(KV_MAN ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${KV_MAN})

# The programs' version is the agent's; Debian sorts "~beta" before the release.
file(STRINGS ${KV_SOURCE_DIR}/src/model/model.h kv_version_line REGEX "kAgentVersion = ")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" KV_VERSION "${kv_version_line}")
string(REPLACE "-" "~" KV_DEB_VERSION "${KV_VERSION}")

# ---- manual pages, generated at build time ----
# kestrovan and kestrovan-desktop print their own pages (from the same text
# as their --help); kestrovan-probe's is written by hand in packaging/.
add_custom_target(
  manpages ALL
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:kestrovan> "-DARGS=help --manpage"
          -DOUT=${KV_MAN}/kestrovan.1.gz -P ${KV_SOURCE_DIR}/cmake/manpage.cmake
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:kestrovan-desktop> -DARGS=--manpage
          -DOUT=${KV_MAN}/kestrovan-desktop.1.gz -P ${KV_SOURCE_DIR}/cmake/manpage.cmake
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${KV_PKG}/kestrovan-probe.1 -DOUT=${KV_MAN}/kestrovan-probe.1.gz
          -P ${KV_SOURCE_DIR}/cmake/manpage.cmake
  # The packages' change log, compressed the same way.
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${KV_PKG}/deb/changelog -DOUT=${KV_MAN}/changelog.gz
          -P ${KV_SOURCE_DIR}/cmake/manpage.cmake
  DEPENDS ${KV_PKG}/kestrovan-probe.1 ${KV_PKG}/deb/changelog
  COMMENT "Manual pages"
  VERBATIM)
add_dependencies(manpages kestrovan kestrovan-desktop)

# ---- kestrovan ----
install(TARGETS kestrovan kestrovan-desktop RUNTIME DESTINATION bin COMPONENT kestrovan)
install(FILES ${KV_SOURCE_DIR}/targets.json DESTINATION share/kestrovan COMPONENT kestrovan)
install(FILES ${KV_PKG}/kestrovan.desktop DESTINATION share/applications COMPONENT kestrovan)
install(FILES ${KV_PKG}/icons/hicolor/256x256/apps/kestrovan.png
        DESTINATION share/icons/hicolor/256x256/apps COMPONENT kestrovan)
install(FILES ${KV_PKG}/org.ardwen.kestrovan.metainfo.xml DESTINATION share/metainfo COMPONENT kestrovan)
install(FILES ${KV_MAN}/kestrovan.1.gz ${KV_MAN}/kestrovan-desktop.1.gz
        DESTINATION share/man/man1 COMPONENT kestrovan OPTIONAL)
install(FILES ${KV_PKG}/deb/copyright ${KV_MAN}/changelog.gz DESTINATION share/doc/kestrovan
        COMPONENT kestrovan)

# ---- kestrovan-probe ----
install(TARGETS kestrovan-probe RUNTIME DESTINATION bin COMPONENT probe)
install(FILES ${KV_PKG}/kestrovan-probe.service DESTINATION /lib/systemd/system COMPONENT probe)
install(FILES ${KV_PKG}/probe/probe.json ${KV_PKG}/probe/README
        DESTINATION /etc/kestrovan-probe COMPONENT probe)
# Where the operator puts the certificate and key; root only, as the key is.
install(DIRECTORY DESTINATION /etc/kestrovan-probe/tls COMPONENT probe
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
install(FILES ${KV_PKG}/deb/probe/lintian-overrides DESTINATION share/lintian/overrides
        RENAME kestrovan-probe COMPONENT probe)
install(FILES ${KV_MAN}/kestrovan-probe.1.gz DESTINATION share/man/man1 COMPONENT probe)
install(FILES ${KV_PKG}/deb/copyright ${KV_MAN}/changelog.gz ${KV_SOURCE_DIR}/docs/probe-protocol.md
        DESTINATION share/doc/kestrovan-probe COMPONENT probe)

# ---- the Debian packages ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrovan)
set(CPACK_PACKAGE_VERSION ${KV_DEB_VERSION})
set(CPACK_PACKAGE_VENDOR "Ardwen")
set(CPACK_PACKAGE_CONTACT "Kestrovan developers <kestrovan@ardwen.invalid>")
set(KV_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}" CACHE STRING "the packages' Maintainer field")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kestrovan probe)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_KESTROVAN_PACKAGE_NAME kestrovan)
# setcap gives the programs raw ICMP at install (postinst).
set(CPACK_DEBIAN_KESTROVAN_PACKAGE_DEPENDS "libcap2-bin")
set(CPACK_DEBIAN_KESTROVAN_DESCRIPTION
    "finds where a home internet line breaks
Kestrovan measures a home or small-office internet line and says, in plain
language, where it breaks: the local Wi-Fi or LAN, the gateway, DNS, the
path to the internet, the provider's capacity, or one slow website. Its
evidence document is meant to be handed to an internet provider. It also
keeps an inventory of the devices on the local network.
.
This package holds the desktop program (kestrovan-desktop) and the command
line (kestrovan).")
set(CPACK_DEBIAN_KESTROVAN_PACKAGE_CONTROL_EXTRA ${KV_PKG}/deb/kestrovan/postinst)

set(CPACK_DEBIAN_PROBE_PACKAGE_NAME kestrovan-probe)
set(CPACK_DEBIAN_PROBE_DESCRIPTION
    "measurement server for Kestrovan's controlled tests
kestrovan-probe serves the probe API Kestrovan's agents measure latency,
download and upload against: health, identity and capabilities, and
generated download and upload bodies over HTTPS, with per-client limits,
an access log and a maintenance mode.
.
This package holds the server, its systemd unit and an example
configuration in /etc/kestrovan-probe.")
set(CPACK_DEBIAN_PROBE_PACKAGE_CONTROL_EXTRA
    ${KV_PKG}/deb/probe/conffiles ${KV_PKG}/deb/probe/postinst ${KV_PKG}/deb/probe/prerm
    ${KV_PKG}/deb/probe/postrm)

include(CPack)
