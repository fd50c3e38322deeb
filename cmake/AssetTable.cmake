# tamblorix_asset_table(TARGET <library> WEB_DIR <folder> SOURCES <lookup sources...>)
# Builds the web interface of WEB_DIR with Vite into the build tree (again whenever one of its
# sources changes), compresses every output file with Brotli into a generated C++ source and
# makes the static library <library> of it and the lookup sources. Sets
# <library>_WEB_DIST in the caller's scope: the folder the table was made from.
function(tamblorix_asset_table)
  cmake_parse_arguments(ARG "" "TARGET;WEB_DIR" "SOURCES" ${ARGN})
  find_program(NPX_PROGRAM npx REQUIRED)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/web)
  set(dist ${out}/dist)
  # The page also reads the message table it shares with the core (../shared).
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS
    ${ARG_WEB_DIR}/src/* ${ARG_WEB_DIR}/public/* ${ARG_WEB_DIR}/../shared/*)
  list(APPEND web_sources ${ARG_WEB_DIR}/index.html ${ARG_WEB_DIR}/vite.config.ts
    ${ARG_WEB_DIR}/tsconfig.json ${ARG_WEB_DIR}/package.json ${ARG_WEB_DIR}/package-lock.json)
  list(FILTER web_sources EXCLUDE REGEX "\\.test\\.tsx?$")

  add_custom_command(
    OUTPUT ${out}/build.stamp
    COMMAND ${NPX_PROGRAM} --no-install vite build --logLevel warn --emptyOutDir --outDir ${dist}
    COMMAND ${CMAKE_COMMAND} -E touch ${out}/build.stamp
    WORKING_DIRECTORY ${ARG_WEB_DIR}
    DEPENDS ${web_sources}
    COMMENT "Building the web interface"
    VERBATIM)

  add_executable(tamblorix_pack_assets ${PROJECT_SOURCE_DIR}/apps/desktop/tools/pack_assets.cpp)
  target_link_libraries(tamblorix_pack_assets PRIVATE tamblorix_options PkgConfig::BROTLI)

  set(table ${out}/asset_table.cpp)
  add_custom_command(
    OUTPUT ${table}
    COMMAND tamblorix_pack_assets ${dist} ${table}
    DEPENDS ${out}/build.stamp tamblorix_pack_assets
    COMMENT "Compressing the web interface into the asset table"
    VERBATIM)

  add_library(${ARG_TARGET} STATIC ${ARG_SOURCES} ${table})
  target_include_directories(${ARG_TARGET} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${ARG_TARGET} PRIVATE tamblorix_options PkgConfig::BROTLI)
  set(${ARG_TARGET}_WEB_DIST ${dist} PARENT_SCOPE)
endfunction()
