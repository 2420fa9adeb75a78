# The orvanel-station user unit is one systemd accepts, with ExecStart pointing at this build's
# orvanel-cli (the installed page is not there yet, so its man: link is not followed).
# cmake -DUNIT_IN=packaging/orvanel-station.service.in -DCLI_DIR=folder -DWORK=folder -P ...
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(NOT SYSTEMD_ANALYZE)
  message(STATUS "SKIPPED: systemd-analyze is not installed; the unit was not verified")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/run)
file(CHMOD ${WORK}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(CMAKE_INSTALL_FULL_BINDIR ${CLI_DIR})
configure_file(${UNIT_IN} ${WORK}/orvanel-station.service @ONLY)
# A user manager needs a runtime folder of its own, which a build machine's session may lack.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env XDG_RUNTIME_DIR=${WORK}/run
          ${SYSTEMD_ANALYZE} --user verify --man=no ${WORK}/orvanel-station.service
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify fails for orvanel-station.service (${result}):\n${out}")
endif()
