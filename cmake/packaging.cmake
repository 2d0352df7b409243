# Installation layout and the Debian package.
#
#   cmake --install build --prefix /usr     # or: bash scripts/package.sh
#
# bin/                                       run-vesk-directory-connector
# share/man/man1, man5                       the manual pages (gzip-compressed)
# share/doc/vesk-directory-connector/        copyright, changelog.Debian.gz, examples/
# lib/systemd/system/                        the service and the timer (not enabled)

include(GNUInstallDirs)

# Installing (and so packaging) takes what is built; it does not build the
# tests and benchmarks first. scripts/package.sh builds what the package holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(VDC_PACKAGE_NAME vesk-directory-connector)
set(VDC_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VDC_PACKAGE_NAME})

# Debian wants manual pages and changelogs compressed, reproducibly (-n: no
# name or time stamp in the header).
find_program(VDC_GZIP gzip REQUIRED)
set(vdc_gzipped)
function(vdc_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${VDC_GZIP} -9nc ${source} > ${output}
                     DEPENDS ${source}
                     COMMENT "Compressing ${source}")
  set(vdc_gzipped ${vdc_gzipped} ${output} PARENT_SCOPE)
endfunction()

set(vdc_gz_dir ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${vdc_gz_dir})
vdc_gzip(${PROJECT_SOURCE_DIR}/man/run-vesk-directory-connector.1 ${vdc_gz_dir}/run-vesk-directory-connector.1.gz)
vdc_gzip(${PROJECT_SOURCE_DIR}/man/vesk-directory-connector.yaml.5 ${vdc_gz_dir}/vesk-directory-connector.yaml.5.gz)
vdc_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${vdc_gz_dir}/changelog.Debian.gz)
add_custom_target(vdc_compressed_docs ALL DEPENDS ${vdc_gzipped})

install(TARGETS run-vesk-directory-connector RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${vdc_gz_dir}/run-vesk-directory-connector.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${vdc_gz_dir}/vesk-directory-connector.yaml.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${PROJECT_SOURCE_DIR}/examples/directory-connector.yaml DESTINATION ${VDC_DOC_DIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${vdc_gz_dir}/changelog.Debian.gz DESTINATION ${VDC_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/systemd/vesk-directory-connector.service
              ${PROJECT_SOURCE_DIR}/examples/systemd/vesk-directory-connector.timer
        DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VDC_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vesk directory connector developers")
set(CPACK_PACKAGE_CONTACT "vesk directory connector developers <vesk-directory-connector@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mirror the computers of an LDAP directory onto a vesk server")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "run-vesk-directory-connector reads the computer objects of an LDAP directory
(Active Directory, a UCS@school domain or any LDAP v3 server) and mirrors them
onto a vesk management server over JSON-RPC: it creates missing clients,
updates their attributes, mirrors the directory's organisational units as host
groups and cleans up clients that left the directory. A systemd service and an
hourly timer are included but not enabled.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Only what the package installs: the tests and the simulator stay out.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
include(CPack)
