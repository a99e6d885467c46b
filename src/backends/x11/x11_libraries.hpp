#pragma once
// The X libraries the screen source calls, opened when the probe runs
// (core/library.hpp). Include this instead of the X headers: it maps each
// name onto its library's table.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <string>

#include "core/library.hpp"

namespace kovi::x11 {

#define KOVI_XLIB(F)                                                                                       \
  F(XOpenDisplay) F(XCloseDisplay) F(XInitThreads) F(XSetErrorHandler) F(XSetIOErrorHandler)               \
  F(XSetIOErrorExitHandler) F(XSync) F(XQueryPointer) F(XGetImage) F(XFree) F(XNextEvent) F(XEventsQueued) \
  F(XGetGeometry)
struct Xlib {
  static constexpr LibraryPackage package{"libX11.so.6", "libx11-6", "libX11", "libx11"};
  KOVI_LIBRARY_TABLE(KOVI_XLIB)
};

#define KOVI_XEXT(F) F(XShmQueryVersion) F(XShmAttach) F(XShmDetach) F(XShmCreateImage) F(XShmGetImage)
struct Xext {
  static constexpr LibraryPackage package{"libXext.so.6", "libxext6", "libXext", "libxext"};
  KOVI_LIBRARY_TABLE(KOVI_XEXT)
};

#define KOVI_XRANDR(F) \
  F(XRRQueryExtension) F(XRRQueryVersion) F(XRRSelectInput) F(XRRGetMonitors) F(XRRFreeMonitors)
struct Xrandr {
  static constexpr LibraryPackage package{"libXrandr.so.2", "libxrandr2", "libXrandr", "libxrandr"};
  KOVI_LIBRARY_TABLE(KOVI_XRANDR)
};

#define KOVI_XINERAMA(F) F(XineramaQueryExtension) F(XineramaIsActive) F(XineramaQueryScreens)
struct Xinerama {
  static constexpr LibraryPackage package{"libXinerama.so.1", "libxinerama1", "libXinerama", "libxinerama"};
  KOVI_LIBRARY_TABLE(KOVI_XINERAMA)
};

#define KOVI_XFIXES(F) \
  F(XFixesQueryExtension) F(XFixesQueryVersion) F(XFixesSelectCursorInput) F(XFixesGetCursorImage)
struct Xfixes {
  static constexpr LibraryPackage package{"libXfixes.so.3", "libxfixes3", "libXfixes", "libxfixes"};
  KOVI_LIBRARY_TABLE(KOVI_XFIXES)
};

#define KOVI_XDAMAGE(F) F(XDamageQueryExtension) F(XDamageCreate)
struct Xdamage {
  static constexpr LibraryPackage package{"libXdamage.so.1", "libxdamage1", "libXdamage", "libxdamage"};
  KOVI_LIBRARY_TABLE(KOVI_XDAMAGE)
};

// Opens every X library the screen source needs; what is wrong with those
// that cannot be used (core/library.hpp: librariesProblem), or empty.
std::string openX11Libraries();

}  // namespace kovi::x11

#define XOpenDisplay KOVI_FROM(::kovi::x11::Xlib, XOpenDisplay)
#define XCloseDisplay KOVI_FROM(::kovi::x11::Xlib, XCloseDisplay)
#define XInitThreads KOVI_FROM(::kovi::x11::Xlib, XInitThreads)
#define XSetErrorHandler KOVI_FROM(::kovi::x11::Xlib, XSetErrorHandler)
#define XSetIOErrorHandler KOVI_FROM(::kovi::x11::Xlib, XSetIOErrorHandler)
#define XSetIOErrorExitHandler KOVI_FROM(::kovi::x11::Xlib, XSetIOErrorExitHandler)
#define XSync KOVI_FROM(::kovi::x11::Xlib, XSync)
#define XQueryPointer KOVI_FROM(::kovi::x11::Xlib, XQueryPointer)
#define XGetImage KOVI_FROM(::kovi::x11::Xlib, XGetImage)
#define XFree KOVI_FROM(::kovi::x11::Xlib, XFree)
#define XNextEvent KOVI_FROM(::kovi::x11::Xlib, XNextEvent)
#define XEventsQueued KOVI_FROM(::kovi::x11::Xlib, XEventsQueued)
#define XGetGeometry KOVI_FROM(::kovi::x11::Xlib, XGetGeometry)
#define XShmQueryVersion KOVI_FROM(::kovi::x11::Xext, XShmQueryVersion)
#define XShmAttach KOVI_FROM(::kovi::x11::Xext, XShmAttach)
#define XShmDetach KOVI_FROM(::kovi::x11::Xext, XShmDetach)
#define XShmCreateImage KOVI_FROM(::kovi::x11::Xext, XShmCreateImage)
#define XShmGetImage KOVI_FROM(::kovi::x11::Xext, XShmGetImage)
#define XRRQueryExtension KOVI_FROM(::kovi::x11::Xrandr, XRRQueryExtension)
#define XRRQueryVersion KOVI_FROM(::kovi::x11::Xrandr, XRRQueryVersion)
#define XRRSelectInput KOVI_FROM(::kovi::x11::Xrandr, XRRSelectInput)
#define XRRGetMonitors KOVI_FROM(::kovi::x11::Xrandr, XRRGetMonitors)
#define XRRFreeMonitors KOVI_FROM(::kovi::x11::Xrandr, XRRFreeMonitors)
#define XineramaQueryExtension KOVI_FROM(::kovi::x11::Xinerama, XineramaQueryExtension)
#define XineramaIsActive KOVI_FROM(::kovi::x11::Xinerama, XineramaIsActive)
#define XineramaQueryScreens KOVI_FROM(::kovi::x11::Xinerama, XineramaQueryScreens)
#define XFixesQueryExtension KOVI_FROM(::kovi::x11::Xfixes, XFixesQueryExtension)
#define XFixesQueryVersion KOVI_FROM(::kovi::x11::Xfixes, XFixesQueryVersion)
#define XFixesSelectCursorInput KOVI_FROM(::kovi::x11::Xfixes, XFixesSelectCursorInput)
#define XFixesGetCursorImage KOVI_FROM(::kovi::x11::Xfixes, XFixesGetCursorImage)
#define XDamageQueryExtension KOVI_FROM(::kovi::x11::Xdamage, XDamageQueryExtension)
#define XDamageCreate KOVI_FROM(::kovi::x11::Xdamage, XDamageCreate)
