# Installation and the Debian package. `cmake --install` lays out a prefix as a Linux desktop
# expects it: the programs in bin/, the asset packs in share/zendraview/assets/ (the client finds
# them from its own folder, so the prefix can move), the desktop entry that registers
# zendraview:// links with its icons, the man pages, and the server's systemd unit. `cpack -G DEB`
# packages the same layout under /usr, its dependencies read off the binaries.

include(GNUInstallDirs)

install(TARGETS zendraview zendra-server zendra-publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The packs' place relative to the binary's folder, where the client looks when they are not
# beside it (the build tree keeps them there).
set(ZV_PACK_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/zendraview)
file(RELATIVE_PATH pack_prefix ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/zendraview)
target_compile_definitions(zv_app PRIVATE ZV_INSTALLED_PACK_PREFIX="${pack_prefix}/")
get_target_property(pack_dir zv_assets PACK_DIR)
install(FILES ${pack_dir}/comp ${pack_dir}/vector DESTINATION ${ZV_PACK_INSTALL_DIR}/assets)

install(FILES ${PROJECT_SOURCE_DIR}/deploy/zendraview.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
get_target_property(icon_dir zv_icons ICON_DIR)
get_target_property(icon_svg zv_icons ICON_SVG)
install(DIRECTORY ${icon_dir}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Man pages go compressed, as Debian's policy asks.
set(man_pages "")
foreach(program zendraview zendra-server zendra-publish)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/deploy/man/${program}.1 > ${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/deploy/man/${program}.1
    COMMENT "Compressing the man page of ${program}")
  list(APPEND man_pages ${page})
endforeach()
add_custom_target(zv_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The unit as shipped names the package's binary; the install writes the binary of its own
# prefix instead, which is only known then (`cmake --install --prefix` may change it).
install(CODE "set(ZV_UNIT_SOURCE \"${PROJECT_SOURCE_DIR}/deploy/zendra-server.service\")
  set(ZV_UNIT_STAGING \"${CMAKE_CURRENT_BINARY_DIR}/unit\")
  set(ZV_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
  file(READ "${ZV_UNIT_SOURCE}" unit)
  string(REPLACE "ExecStart=/usr/bin/zendra-server" "ExecStart=${CMAKE_INSTALL_PREFIX}/${ZV_BINDIR}/zendra-server"
    unit "${unit}")
  # One staging file per destination: installs into other prefixes may run at the same time.
  string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(WRITE "${ZV_UNIT_STAGING}/${destination}/zendra-server.service" "${unit}")
  file(INSTALL "${ZV_UNIT_STAGING}/${destination}/zendra-server.service"
    DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  file(REMOVE_RECURSE "${ZV_UNIT_STAGING}/${destination}")
]])

set(CPACK_PACKAGE_NAME zendraview)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client for live video rooms, with its RTMP room server")
set(CPACK_PACKAGE_DESCRIPTION "zendraview joins a live video room: it plays the room's stream, flies \
the room's chat lines across the video, replays the presenter's strokes and pointer, and broadcasts \
a presenter's camera and microphone. zendra-server is its RTMP server (rooms and a live relay), \
zendra-publish a command-line publisher.")
set(CPACK_PACKAGE_CONTACT "zendraview developers <support@zendraview.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debug information stays out of the package, as in Debian's own.
set(CPACK_STRIP_FILES ON)
# The user-facing texts are Chinese: without a CJK font every glyph is a box. Opening links from
# the desktop needs xdg-utils.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, xdg-utils")
# In production nginx-rtmp serves the live application beside the room server (deploy/README.md).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nginx, libnginx-mod-rtmp")
include(CPack)
