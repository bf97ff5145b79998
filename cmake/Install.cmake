# What `cmake --install` puts on a machine, and the Debian package built from it (scripts/package.sh).
# Only the product is installed: the stand-ins, tests, benchmarks and fuzz targets have no install rule.
#
# Layout (with the package's prefix /usr):
#   /usr/sbin/plovet                     the program
#   /etc/plovet/plovet.yaml              the configuration (AGENT_UNIT_CFG_DIR), a conffile
#   /var/lib/plovet/plovet.db            the database
#   /var/log/plovet/plovet.log           the log file (AGENT_UNIT_LOG_DIR)
#   /run/plovet                          runtime files
#   /usr/lib/systemd/system/plovet.service   the unit (not /lib: Debian 13 has every file under /usr)
include(GNUInstallDirs)

set(PLOVET_AGENT_CORE_UNIT "orvane.service" CACHE STRING
    "systemd unit of the agent core, which plovet.service is ordered after and wants")
set(PLOVET_SYSTEMD_UNIT_DIR "/usr/lib/systemd/system" CACHE PATH "Where the systemd unit is installed")
set(PLOVET_AGENT_VAR_DIR "/opt/quarlex/var" CACHE PATH
    "The agent's variable data tree (agent core socket), left writable by the unit's sandbox")
set(PLOVET_PACKAGE_MAINTAINER "Quarlex Agent Team <agent-packaging@quarlex.com>" CACHE STRING
    "Maintainer field of the Debian package")

set(PLOVET_FULL_SBINDIR "${CMAKE_INSTALL_FULL_SBINDIR}")
set(PLOVET_FULL_DOCDIR "${CMAKE_INSTALL_FULL_DOCDIR}")
set(PLOVET_CFG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/plovet")
set(PLOVET_STATE_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/plovet")
set(PLOVET_LOG_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/plovet")
set(PLOVET_RUN_DIR "/run/plovet")
set(PLOVET_PACKAGE_VERSION "${PLOVET_VERSION}-${PLOVET_BUILD_NUMBER}")

set(pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(pkg_out ${PROJECT_BINARY_DIR}/packaging)
configure_file(${pkg_src}/plovet.service.in ${pkg_out}/plovet.service @ONLY)
foreach(script postinst postrm)
  configure_file(${pkg_src}/debian/${script}.in ${pkg_out}/control/${script} @ONLY)
endforeach()
configure_file(${pkg_src}/debian/prerm ${pkg_out}/control/prerm COPYONLY)
file(WRITE ${pkg_out}/control/conffiles "${PLOVET_CFG_DIR}/plovet.yaml\n")
configure_file(${pkg_src}/debian/changelog.in ${pkg_out}/changelog.Debian @ONLY)

# Debian wants the changelog and man pages compressed with gzip -9n (no name, no time stamp).
function(plovet_gzip input output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  execute_process(COMMAND gzip -9nc ${input} OUTPUT_FILE ${output} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${input} failed")
  endif()
endfunction()
plovet_gzip(${pkg_out}/changelog.Debian ${pkg_out}/changelog.Debian.gz)
plovet_gzip(${pkg_src}/plovet.8 ${pkg_out}/plovet.8.gz)

install(TARGETS plovet RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${pkg_out}/plovet.service DESTINATION ${PLOVET_SYSTEMD_UNIT_DIR})
install(FILES ${pkg_src}/plovet.yaml DESTINATION ${PLOVET_CFG_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/configuration.md
              ${pkg_src}/debian/copyright ${pkg_out}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${pkg_out}/plovet.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${pkg_src}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME plovet)
# The status view's program has its own install rule beside its target; its man page is here.
if(TARGET plovetctl)
  plovet_gzip(${pkg_src}/plovetctl.8 ${pkg_out}/plovetctl.8.gz)
  install(FILES ${pkg_out}/plovetctl.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()

# The Debian package: one binary package plovet_<version>-<build>_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plovet)
set(CPACK_PACKAGE_VERSION ${PLOVET_VERSION})
set(CPACK_PACKAGE_CONTACT "${PLOVET_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "policy synchronization service of the management agent")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PLOVET_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PLOVET_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description, after the summary line above.
set(CPACK_PACKAGE_DESCRIPTION
    "plovet runs beside the agent core daemon orvane. It pulls the policy
applications of this machine from the policy manager, keeps them in an
SQLite database, deploys or revokes them on the agent's component units,
and reports the outcome back.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${pkg_out}/control/postinst ${pkg_out}/control/prerm ${pkg_out}/control/postrm
    ${pkg_out}/control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
include(CPack)
