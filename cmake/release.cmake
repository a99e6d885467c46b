# Shipping: the self-update switch, the portable program file and the Debian
# package. Included before the libraries are looked up; the rules that need
# the program's targets run at the end of the top directory.

# A distribution's package is updated by its package manager: OFF makes a
# program that never fetches a manifest and says so on "/update".
option(KOVI_SELF_UPDATE "The program updates itself from the update manifest" ON)
# One program file for any current desktop Linux: every library a stock
# desktop may lack is linked in; only glibc, libcrypto 3, libcurl 4 and the
# display libraries (X11, Wayland, xkbcommon, PipeWire, systemd) stay shared.
option(KOVI_PORTABLE "Link the libraries a desktop may lack statically" OFF)

# Libraries linked in by KOVI_PORTABLE, by file name: any of these that a
# target would link as a shared object is linked from its static archive
# beside it, followed by what that archive needs.
set(KOVI_STATIC_LIBS boost_json turbojpeg png16 qrcodegen yuv)
set(KOVI_STATIC_NEEDS_png16 z m)
set(KOVI_STATIC_NEEDS_yuv turbojpeg)

if(KOVI_PORTABLE)
  if(KOVI_SANITIZE OR KOVI_TSAN)
    message(FATAL_ERROR "KOVI_PORTABLE does not go with the sanitizers")
  endif()
  set(Boost_USE_STATIC_LIBS ON)
  find_library(YUV_LIBRARY NAMES libyuv.a REQUIRED)
  add_link_options(-static-libstdc++ -static-libgcc)
endif()

# libfoo.so (a path or a bare -lfoo) of the list above -> libfoo.a and its needs.
function(kovi_static_items out)
  set(result)
  foreach(item IN LISTS ARGN)
    set(name "")
    if(item MATCHES "(^|/)lib([A-Za-z0-9_+-]+)\\.so(\\.[0-9.]+)?$")
      set(name "${CMAKE_MATCH_2}")
    elseif(item MATCHES "^-l([A-Za-z0-9_+-]+)$")
      set(name "${CMAKE_MATCH_1}")
    endif()
    if(name IN_LIST KOVI_STATIC_LIBS)
      find_library(KOVI_STATIC_${name} NAMES lib${name}.a REQUIRED)
      list(APPEND result "${KOVI_STATIC_${name}}")
      foreach(need IN LISTS KOVI_STATIC_NEEDS_${name})
        if(need IN_LIST KOVI_STATIC_LIBS OR need STREQUAL "z")
          find_library(KOVI_STATIC_${need} NAMES lib${need}.a REQUIRED)
          list(APPEND result "${KOVI_STATIC_${need}}")
        else()
          list(APPEND result "${need}")
        endif()
      endforeach()
    else()
      list(APPEND result "${item}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Every target of the build, imported ones included, in `dir` and below.
function(kovi_all_targets out dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(imported DIRECTORY "${dir}" PROPERTY IMPORTED_TARGETS)
  list(APPEND targets ${imported})
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kovi_all_targets(more "${sub}")
    list(APPEND targets ${more})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

function(kovi_release_rules)
  if(KOVI_PORTABLE)
    kovi_all_targets(targets "${CMAKE_SOURCE_DIR}")
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      elseif(type STREQUAL "INTERFACE_LIBRARY")
        set(props INTERFACE_LINK_LIBRARIES)
      else()
        set(props INTERFACE_LINK_LIBRARIES LINK_LIBRARIES)
      endif()
      foreach(p IN LISTS props)
        get_target_property(items ${t} ${p})
        if(items)
          kovi_static_items(items ${items})
          set_property(TARGET ${t} PROPERTY ${p} "${items}")
        endif()
      endforeach()
    endforeach()
  endif()

  # The switch belongs to the program, not the library (like the version), so
  # the tests' programs keep theirs.
  if(NOT KOVI_SELF_UPDATE)
    target_compile_definitions(kovi PRIVATE KOVI_SELF_UPDATE_BUILT=0)
  endif()

  include(GNUInstallDirs)
  install(TARGETS kovi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kovi)
  set(CPACK_PACKAGE_VERSION "${KOVI_VERSION}")
  set(CPACK_PACKAGE_CONTACT "KOVI maintainers <kovi@kovi.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control this laptop from a phone on the same Wi-Fi")
  set(CPACK_PACKAGE_DESCRIPTION
    "Start kovi in a terminal of the desktop and scan the QR code it prints: the\nphone's browser becomes a touchpad, keyboard, media remote and screen viewer.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION x11)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # xdotool: mouse and keyboard on X11 (view-only without); xdg-utils: opening addresses.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdotool, xdg-utils")
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL kovi_release_rules)
