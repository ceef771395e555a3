# The Debian package norvel-finans (scripts/paket.sh builds it with CPack):
# the executables, a systemd unit, the settings template and the maintainer
# scripts of paket/. Dependencies come from the libraries the executables
# link (dpkg-shlibdeps), plus what the maintainer scripts call.
set(NORVEL_PAKET_SURUMU "1.0.0" CACHE STRING "Version of the Debian package")

set(NORVEL_PAKET_PROGRAMLARI norvel-sunucu norvel-depo)
if(TARGET norvel-yonetim)
  list(APPEND NORVEL_PAKET_PROGRAMLARI norvel-yonetim)
endif()
install(TARGETS ${NORVEL_PAKET_PROGRAMLARI} RUNTIME DESTINATION bin COMPONENT paket)
install(FILES paket/norvel-finans.service DESTINATION /lib/systemd/system COMPONENT paket)
install(FILES paket/norvel.env.json DESTINATION share/norvel-finans COMPONENT paket)
install(FILES paket/copyright README.md DESTINATION share/doc/norvel-finans COMPONENT paket)
# Debian wants a compressed changelog without a timestamp in the gzip header.
set(NORVEL_DEGISIKLIKLER ${CMAKE_BINARY_DIR}/paket/changelog.gz)
add_custom_command(OUTPUT ${NORVEL_DEGISIKLIKLER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/paket
  COMMAND sh -c "printf 'norvel-finans (${NORVEL_PAKET_SURUMU}) stable; urgency=medium\\n\\n  * Release ${NORVEL_PAKET_SURUMU}.\\n\\n -- Norvel <destek@norvel.com.tr>  Mon, 04 Jan 2027 00:00:00 +0000\\n' | gzip -9n > ${NORVEL_DEGISIKLIKLER}"
  VERBATIM)
add_custom_target(paket_degisiklikler ALL DEPENDS ${NORVEL_DEGISIKLIKLER})
install(FILES ${NORVEL_DEGISIKLIKLER} DESTINATION share/doc/norvel-finans COMPONENT paket)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvel-finans)
set(CPACK_PACKAGE_VERSION ${NORVEL_PAKET_SURUMU})
set(CPACK_PACKAGE_CONTACT "Norvel <destek@norvel.com.tr>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server of the Norvel finance application")
set(CPACK_DEBIAN_PAKET_DESCRIPTION "Norvel Finans Sunucu serves the JSON API of a multi-user finance application
over HTTPS, keeping its data in its own embedded document store or in
MongoDB. The package runs it as the system service norvel-finans.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL paket)
set(CPACK_DEBIAN_PAKET_PACKAGE_NAME norvel-finans)
set(CPACK_DEBIAN_PAKET_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, openssl")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/paket/postinst ${CMAKE_SOURCE_DIR}/paket/prerm ${CMAKE_SOURCE_DIR}/paket/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
