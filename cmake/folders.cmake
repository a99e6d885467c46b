# One static library per source folder, and the one-way rule of includes
# kept by the build rather than by convention.
#
# A folder's headers are found only through an include root of its own that
# holds nothing but that folder (a link to it): a target that does not link
# the folder's library cannot include its headers, and its sources fail to
# compile. Folders link PRIVATE, so no one reaches a folder through another.
# A folder may use only folders of a lower level: core uses nothing, the
# backends cannot use one another, and nothing below the service uses it.
set(KOVI_LEVEL_kovi_core 0)
set(KOVI_LEVEL_kovi_desktop 1)
set(KOVI_LEVEL_kovi_open 1)
set(KOVI_LEVEL_kovi_update 1)
set(KOVI_LEVEL_kovi_secure 1)
set(KOVI_LEVEL_kovi_dbus 1)
set(KOVI_LEVEL_kovi_x11 2)
set(KOVI_LEVEL_kovi_wlroots 2)
set(KOVI_LEVEL_kovi_portal 2)
set(KOVI_LEVEL_kovi_screen 2)
set(KOVI_LEVEL_kovi_media 2)
set(KOVI_LEVEL_kovi_video 2)
set(KOVI_LEVEL_kovi_control 3)
set(KOVI_LEVEL_kovi_service 4)

# The include root of `target`, a folder library: <root>/<folder below src>.
function(kovi_include_root target out)
  set(${out} ${CMAKE_BINARY_DIR}/include/${target} PARENT_SCOPE)
endfunction()

# kovi_folder(<target> SOURCES <files>... [USES <folder targets>...]
#             [LIBS <outside libraries>...] [HEADERS <outside libraries>...])
# The library of the folder of the calling CMakeLists.txt. HEADERS are
# libraries whose headers it compiles against without linking them: it
# opens them at run time (core/library.hpp).
function(kovi_folder target)
  cmake_parse_arguments(F "" "" "SOURCES;USES;LIBS;HEADERS" ${ARGN})
  if(NOT DEFINED KOVI_LEVEL_${target})
    message(FATAL_ERROR "${target}: no level in cmake/folders.cmake")
  endif()
  foreach(dep IN LISTS F_USES)
    if(NOT DEFINED KOVI_LEVEL_${dep} OR NOT KOVI_LEVEL_${dep} LESS KOVI_LEVEL_${target})
      message(FATAL_ERROR "${target} may not use ${dep}: includes run one way, toward core")
    endif()
  endforeach()
  # Relative paths would step out of the folder past its include root.
  file(GLOB own ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  foreach(file IN LISTS own)
    file(STRINGS ${file} escapes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]\\.\\.")
    if(escapes)
      message(FATAL_ERROR "${file}: an include with \"..\" leaves its folder")
    endif()
  endforeach()

  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  kovi_include_root(${target} root)
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)

  add_library(${target} STATIC ${F_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PRIVATE ${F_USES} ${F_LIBS})
  foreach(lib IN LISTS F_HEADERS)
    # Read here: imported targets are seen only in the directory that made them.
    get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(options ${lib} INTERFACE_COMPILE_OPTIONS)
    if(dirs)
      target_include_directories(${target} SYSTEM PUBLIC ${dirs})
    endif()
    if(options)
      target_compile_options(${target} PUBLIC ${options})
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES KOVI_USES "${F_USES}"
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
endfunction()
