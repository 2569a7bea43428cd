# The configuration and files compiled into the program, whichever system it is built for:
# the generated settings header, the configuration document, the workspace page's build and the
# offline page, turned into ${CORVANTA_GENERATED_DIR}/embedded_data.cpp by the embedding tool
# the including build names in CORVANTA_EMBED_TOOL (a target, or a program of the build machine).
set(CORVANTA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(src/config/host_config.json.in ${CORVANTA_GENERATED_DIR}/host_config.json @ONLY)
configure_file(src/config/build_settings.hpp.in ${CORVANTA_GENERATED_DIR}/build_settings.hpp @ONLY)

set(_asset_roots)
set(_asset_deps)
# The local workspace page: a React page bundled by Vite into three files under fixed names.
# Its packages come from the committed lockfile (npm ci), reinstalled when the lockfile changes.
# A build folder that has not run this step yet (every fresh one) runs it, so the step itself
# skips the install when node_modules is already up to date with the lockfile.
find_program(NPM_EXECUTABLE npm REQUIRED)
set(CORVANTA_WORKSPACE_SOURCE ${CMAKE_SOURCE_DIR}/pages/workspace)
set(CORVANTA_WORKSPACE_DIST ${CMAKE_BINARY_DIR}/workspace)
set(CORVANTA_WORKSPACE_PACKAGES ${CORVANTA_WORKSPACE_SOURCE}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${CORVANTA_WORKSPACE_PACKAGES}
  COMMAND ${CMAKE_COMMAND} -D NPM=${NPM_EXECUTABLE} -D FOLDER=${CORVANTA_WORKSPACE_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/npm_ci_if_stale.cmake
  DEPENDS ${CORVANTA_WORKSPACE_SOURCE}/package-lock.json ${CORVANTA_WORKSPACE_SOURCE}/package.json
          ${CMAKE_SOURCE_DIR}/cmake/npm_ci_if_stale.cmake
  WORKING_DIRECTORY ${CORVANTA_WORKSPACE_SOURCE}
  COMMENT "Installing the workspace page's packages (when the lockfile is newer)")
file(GLOB_RECURSE _workspace_sources CONFIGURE_DEPENDS ${CORVANTA_WORKSPACE_SOURCE}/src/*)
set(_workspace_outputs ${CORVANTA_WORKSPACE_DIST}/index.html
    ${CORVANTA_WORKSPACE_DIST}/assets/index-DwTuRPvG.js
    ${CORVANTA_WORKSPACE_DIST}/assets/index-BxqjKtUQ.css)
add_custom_command(
  OUTPUT ${_workspace_outputs}
  COMMAND ${CMAKE_COMMAND} -E env WORKSPACE_OUT_DIR=${CORVANTA_WORKSPACE_DIST}
          ${NPM_EXECUTABLE} run --silent build -- --logLevel warn
  DEPENDS ${CORVANTA_WORKSPACE_PACKAGES} ${_workspace_sources} ${CORVANTA_WORKSPACE_SOURCE}/index.html
          ${CORVANTA_WORKSPACE_SOURCE}/vite.config.js
  WORKING_DIRECTORY ${CORVANTA_WORKSPACE_SOURCE}
  COMMENT "Building the workspace page")
list(APPEND _asset_roots --root ${CORVANTA_WORKSPACE_DIST})
list(APPEND _asset_deps ${_workspace_outputs})
if(CORVANTA_E2E_FIXTURES)
  list(APPEND _asset_roots --root ${CMAKE_SOURCE_DIR}/tests/e2e/local_assets)
  file(GLOB_RECURSE _fixture_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/local_assets/*)
  list(APPEND _asset_deps ${_fixture_files})
endif()
add_custom_command(
  OUTPUT ${CORVANTA_GENERATED_DIR}/embedded_data.cpp
  COMMAND ${CORVANTA_EMBED_TOOL} --out ${CORVANTA_GENERATED_DIR}/embedded_data.cpp
          --config ${CORVANTA_GENERATED_DIR}/host_config.json ${_asset_roots}
          --text kOfflinePageTemplate ${CMAKE_SOURCE_DIR}/src/offline/offline_page.html
          --text kFallbackScript ${CMAKE_SOURCE_DIR}/src/offline/fallback/fallback.js
  DEPENDS ${CORVANTA_EMBED_TOOL} ${CORVANTA_GENERATED_DIR}/host_config.json ${_asset_deps}
          ${CMAKE_SOURCE_DIR}/src/offline/offline_page.html ${CMAKE_SOURCE_DIR}/src/offline/fallback/fallback.js
  COMMENT "Embedding configuration and workspace files")

