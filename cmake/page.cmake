# The phone page is compiled into the program byte for byte.
set(page_src ${CMAKE_SOURCE_DIR}/web/index.html)
set(page_out ${CMAKE_BINARY_DIR}/generated/page_html.cpp)
add_custom_command(
  OUTPUT ${page_out}
  COMMAND ${CMAKE_COMMAND} -DIN=${page_src} -DOUT=${page_out} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${page_src} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Embedding the phone page")
target_sources(kovi_service PRIVATE ${page_out})
