# Installation layout. The Debian package (debian/, built by
# scripts/package.sh) installs through these rules too.
#
#   cmake --install build --prefix /usr
#
# bin/                                       run-vesk-directory-connector
# share/man/man1, man5                       the manual pages
# share/doc/vesk-directory-connector/        examples/ (the commented example configuration)
# share/vesk-directory-connector/            plan.schema.json (the plan file's JSON Schema)
# VDC_SYSTEMD_UNIT_DIR                       the service and the timer (not enabled)

include(GNUInstallDirs)

# Installing takes what is built; it does not build the tests and benchmarks
# first. The package builds the program alone.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(VDC_PACKAGE_NAME vesk-directory-connector)
# Relative to the prefix unless absolute; Debian 12 keeps units in /lib.
set(VDC_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd service and timer are installed")

install(TARGETS run-vesk-directory-connector RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual pages carry the project's version, filled in here.
set(VDC_MAN_DIR ${PROJECT_BINARY_DIR}/man)
foreach(page run-vesk-directory-connector.1 vesk-directory-connector.yaml.5)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${VDC_MAN_DIR}/${page} @ONLY)
endforeach()
install(FILES ${VDC_MAN_DIR}/run-vesk-directory-connector.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VDC_MAN_DIR}/vesk-directory-connector.yaml.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${PROJECT_SOURCE_DIR}/examples/directory-connector.yaml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VDC_PACKAGE_NAME}/examples)
# The JSON Schema of the plan file, for those who check the plans they read.
install(FILES ${PROJECT_SOURCE_DIR}/schemas/plan.schema.json
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/${VDC_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/examples/systemd/vesk-directory-connector.service
              ${PROJECT_SOURCE_DIR}/examples/systemd/vesk-directory-connector.timer
        DESTINATION ${VDC_SYSTEMD_UNIT_DIR})
