# Shipping: the self-update switch, the portable program file and the Debian
# package. The rules that need the program's target run at the end of the
# top directory.

# A distribution's package is updated by its package manager: OFF makes a
# program that never fetches a manifest and says so on "/update".
option(KOVI_SELF_UPDATE "The program updates itself from the update manifest" ON)
# One program file for any current desktop Linux: every library a stock
# desktop may lack is linked in; only glibc, libcrypto 3 and libcurl 4 stay
# shared. The display libraries (X11, Wayland, xkbcommon, PipeWire, systemd)
# are opened at run time in every build, by the backend that needs them.
option(KOVI_PORTABLE "Link the libraries a desktop may lack statically" OFF)

if(KOVI_PORTABLE AND (KOVI_SANITIZE OR KOVI_TSAN))
  message(FATAL_ERROR "KOVI_PORTABLE does not go with the sanitizers")
endif()

function(kovi_release_rules)
  if(KOVI_PORTABLE)
    # The program's last link, whatever targets its libraries came through,
    # takes the static archives of the libraries a desktop may lack
    # (cmake/portable-link names them).
    set_property(TARGET kovi PROPERTY RULE_LAUNCH_LINK "${CMAKE_SOURCE_DIR}/cmake/portable-link")
    # libgcc's unwinder stays the shared one every system has: its static
    # archive calls _dl_find_object, new in glibc 2.35.
    target_link_options(kovi PRIVATE -static-libstdc++ -Wl,--wrap=arc4random)
    target_sources(kovi PRIVATE ${CMAKE_SOURCE_DIR}/cmake/portable_compat.c)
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
  # The display libraries are opened at run time, so dpkg-shlibdeps does not
  # see them: every desktop has them, and a backend whose library is missing
  # says so. xdotool: mouse and keyboard on X11 (view-only without);
  # xdg-utils: opening addresses; xclip (or xsel) and wl-clipboard: the
  # shared clipboard on X11 and on wlroots compositors; GStreamer's plugins:
  # the viewer's live video (the pictures without them).
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdotool, xdg-utils, xclip | xsel, wl-clipboard, libx11-6, libxext6, libxinerama1, libxrandr2, libxdamage1, libxfixes3, libwayland-client0, libxkbcommon0, libsystemd0, libpipewire-0.3-0t64 | libpipewire-0.3-0, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly, gstreamer1.0-nice")
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL kovi_release_rules)
