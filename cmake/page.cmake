# The phone page is compiled into the program byte for byte: web/index.html
# with its own scripts (web/*.js and what they import from web/node_modules,
# which scripts/setup installs) bundled in by web/build.mjs.
find_program(KOVI_NODE node REQUIRED)
set(page_dir ${CMAKE_SOURCE_DIR}/web)
if(NOT EXISTS ${page_dir}/node_modules/esbuild/package.json)
  message(FATAL_ERROR "web/node_modules is missing: run scripts/setup")
endif()
file(GLOB page_scripts CONFIGURE_DEPENDS ${page_dir}/*.js)
set(page_built ${CMAKE_BINARY_DIR}/generated/index.html)
set(page_out ${CMAKE_BINARY_DIR}/generated/page_html.cpp)
add_custom_command(
  OUTPUT ${page_built}
  COMMAND ${KOVI_NODE} ${page_dir}/build.mjs ${page_built}
  DEPENDS ${page_dir}/index.html ${page_dir}/build.mjs ${page_scripts} ${page_dir}/package-lock.json
  COMMENT "Building the phone page")
add_custom_command(
  OUTPUT ${page_out}
  COMMAND ${CMAKE_COMMAND} -DIN=${page_built} -DOUT=${page_out} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${page_built} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Embedding the phone page")
target_sources(kovi_service PRIVATE ${page_out})
