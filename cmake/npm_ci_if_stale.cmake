# Runs `npm ci` in FOLDER unless its node_modules already holds what the lockfile names: npm
# writes node_modules/.package-lock.json last, so a copy at least as new as package-lock.json
# and package.json means an install of this lockfile has completed (scripts/setup's, or an
# earlier build's). A fresh build folder then does not install the packages a second time.
#
#   cmake -D NPM=npm -D FOLDER=pages/workspace -P npm_ci_if_stale.cmake
set(_installed ${FOLDER}/node_modules/.package-lock.json)
set(_stale FALSE)
if(NOT EXISTS ${_installed})
  set(_stale TRUE)
else()
  foreach(_wanted ${FOLDER}/package-lock.json ${FOLDER}/package.json)
    # IS_NEWER_THAN is also true for equal times: a strictly newer wanted file is stale.
    if(NOT ${_installed} IS_NEWER_THAN ${_wanted})
      set(_stale TRUE)
    endif()
  endforeach()
endif()
if(_stale)
  message(STATUS "npm ci in ${FOLDER}")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "npm ci in ${FOLDER} failed (${_status})")
  endif()
endif()
