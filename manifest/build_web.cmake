# Runs `npm ci` when node_modules is missing or older than the lockfile, then the
# front end's build into OUT_DIR (with WITHOUT_BASE, the page of a build that names no
# service).
if(NOT EXISTS ${WEB_DIR}/node_modules/.package-lock.json
   OR ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${WEB_DIR}/node_modules/.package-lock.json)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()
if(WITHOUT_BASE)
  # The page of a build that names no service, in its lab form: local company addresses are
  # taken, so the user can name a service on this machine.
  set(ENV{VYN_API_BASE} "")
  set(ENV{VYN_DISCOVERY_BASE} "")
  set(ENV{VYN_DEVELOPMENT} "1")
elseif(NOT LAB_BASE STREQUAL "" AND "$ENV{VYN_API_BASE}" STREQUAL "")
  set(ENV{VYN_API_BASE} "${LAB_BASE}")
  set(ENV{VYN_DISCOVERY_BASE} "${LAB_BASE}")
endif()
execute_process(COMMAND ${NPM} run build -- --outDir ${OUT_DIR} --emptyOutDir WORKING_DIRECTORY ${WEB_DIR}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${WEB_DIR}")
endif()
