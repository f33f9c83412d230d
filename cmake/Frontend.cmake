# Builds the front end with npm (its packages come from scripts/setup.sh) so that the
# program embeds a fresh frontend/dist. Rebuilds when a front-end source changes.
if(ZENTREL_FRONTEND)
  find_program(NPM_PROGRAM npm REQUIRED)
  set(fe ${PROJECT_SOURCE_DIR}/frontend)
  file(GLOB_RECURSE ZENTREL_FRONTEND_SOURCES CONFIGURE_DEPENDS
       ${fe}/src/* ${fe}/public/*)
  list(APPEND ZENTREL_FRONTEND_SOURCES ${fe}/index.html ${fe}/package.json ${fe}/package-lock.json
       ${fe}/vite.config.ts ${fe}/tsconfig.json)
  set(stamp ${CMAKE_BINARY_DIR}/frontend-build.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${NPM_PROGRAM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${fe}
    DEPENDS ${ZENTREL_FRONTEND_SOURCES}
    COMMENT "Building the front end"
    VERBATIM)
  add_custom_target(zentrel_frontend DEPENDS ${stamp})
  set(ZENTREL_FRONTEND_BUILD_TARGET zentrel_frontend)
endif()
