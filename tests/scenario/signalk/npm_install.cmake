# Installs the Node packages of the Signal K check into PREFIX with npm ci,
# from package.json and package-lock.json in SOURCE, once for each lock file.
# Without npm it installs nothing, and the check skips itself.
# Usage: cmake -DSOURCE=DIR -DPREFIX=DIR -P npm_install.cmake
find_program(GNSS_NPM npm)
if(NOT GNSS_NPM)
  message("npm not found: the Signal K check will be skipped (scripts/install-deps test installs it)")
  return()
endif()
file(READ ${SOURCE}/package-lock.json wanted)
set(stamp ${PREFIX}/installed-package-lock.json)
if(EXISTS ${stamp})
  file(READ ${stamp} installed)
  if(installed STREQUAL wanted)
    return()
  endif()
endif()
file(MAKE_DIRECTORY ${PREFIX})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${PREFIX})
execute_process(COMMAND ${GNSS_NPM} ci --no-audit --no-fund --prefix ${PREFIX}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci in ${PREFIX} failed (${result})")
endif()
file(WRITE ${stamp} "${wanted}")
