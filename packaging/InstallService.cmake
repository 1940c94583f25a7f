# Install step of the system service's files (see CMakeLists.txt here): the activation file and
# bus policy from tarvo-servicefiles, the systemd unit and the changelog made for the prefix in
# force, then installed like every other file (DESTDIR honoured, listed in the manifest).
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(stage "${TARVO_PACKAGING_STAGE}")
file(REMOVE_RECURSE "${stage}")
execute_process(
  COMMAND "${TARVO_SERVICEFILES}" --exec "${prefix}/${TARVO_BINDIR}/TarvoSrv"
          --user "${TARVO_SERVICE_USER}" --group "${TARVO_SERVICE_GROUP}"
          --unit tarvosrv.service "${stage}/dbus-1"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tarvo-servicefiles failed (${rc})")
endif()

set(TARVO_SERVER "${prefix}/${TARVO_BINDIR}/TarvoSrv")
set(TARVO_USER "${TARVO_SERVICE_USER}")
set(TARVO_GROUP "${TARVO_SERVICE_GROUP}")
set(TARVO_DOC "${prefix}/${TARVO_DOCDIR}")
configure_file("${TARVO_PACKAGING_SOURCE}/systemd/tarvosrv.service.in"
               "${stage}/tarvosrv.service" @ONLY)
configure_file("${TARVO_PACKAGING_SOURCE}/debian/changelog.in" "${stage}/changelog" @ONLY)
execute_process(COMMAND gzip -9nf "${stage}/changelog" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed (${rc})")
endif()

file(INSTALL DESTINATION "${prefix}/${TARVO_DATADIR}/dbus-1/system-services" TYPE FILE
     FILES "${stage}/dbus-1/system-services/org.tarvo.TarvoSrv.service")
file(INSTALL DESTINATION "${prefix}/${TARVO_DATADIR}/dbus-1/system.d" TYPE FILE
     FILES "${stage}/dbus-1/system.d/org.tarvo.TarvoSrv.conf")
file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE
     FILES "${stage}/tarvosrv.service")
file(INSTALL DESTINATION "${prefix}/${TARVO_DOCDIR}" TYPE FILE FILES "${stage}/changelog.gz")
