# The phone page is compiled into the program byte for byte: web/index.html
# with its own scripts put inline from their checked-in bundles
# (web/NAME.bundle.js, made by web/build.mjs), so building needs no Node.
set(page_dir ${CMAKE_SOURCE_DIR}/web)
file(GLOB page_bundles CONFIGURE_DEPENDS ${page_dir}/*.bundle.js)
set(page_built ${CMAKE_BINARY_DIR}/generated/index.html)
set(page_out ${CMAKE_BINARY_DIR}/generated/page_html.cpp)
add_custom_command(
  OUTPUT ${page_built}
  COMMAND ${CMAKE_COMMAND} -DIN=${page_dir}/index.html -DOUT=${page_built} -P ${CMAKE_SOURCE_DIR}/cmake/inline_scripts.cmake
  DEPENDS ${page_dir}/index.html ${page_bundles} ${CMAKE_SOURCE_DIR}/cmake/inline_scripts.cmake
  COMMENT "Building the phone page")
add_custom_command(
  OUTPUT ${page_out}
  COMMAND ${CMAKE_COMMAND} -DIN=${page_built} -DOUT=${page_out} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${page_built} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Embedding the phone page")
target_sources(kovi_service PRIVATE ${page_out})
