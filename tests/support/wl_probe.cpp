// The test window: an xdg-shell toplevel filled with one colour that logs,
// one line each on standard output, every pointer and keyboard event it
// receives. Lines:
//   ready <width> <height>                 first frame shown
//   pointer enter|motion <x> <y>            surface coordinates, one decimal
//   pointer leave
//   pointer button <code> pressed|released  evdev code in hex (0x110 = left)
//   pointer axis <axis> <value>             axis 0 vertical, 1 horizontal
//   pointer axis_discrete <axis> <steps>
//   keyboard enter|leave
//   key <keysym name> pressed|released "<UTF-8>"
//   modifiers <depressed> <latched> <locked> <group>
// Usage: wl_probe [--color RRGGBB] [--size WxH] [--app-id ID] [--picture FILE] [--animate 1]
// FILE holds raw 8-bit R,G,B rows of the --size picture, which then fills
// the window (repeated when the window is larger) instead of the colour.
// --animate 1 commits the whole window as changed at every frame the
// compositor draws (a screen that never stands still).
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wayland/xdg-shell-client-protocol.h"

namespace {

// The state that the Wayland listeners share, handed to them as their data pointer. It lives in
// main() for as long as events are dispatched.
struct Probe {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_buffer* buffer = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  uint32_t colour = 0xff3366cc;
  std::string picture;  // raw RGB of width x height, or empty
  // Also the dimensions of `picture`, so a configure does not change them; the size in use is
  // shownWidth by shownHeight.
  int width = 640, height = 480;  // until the compositor says otherwise
  // The size proposed last, 0 where the choice is left to the window; it waits here for
  // surfaceConfigure().
  int pendingWidth = 0, pendingHeight = 0;
  // The size of the buffer attached last. At 0 the first configure cannot match it, so a first
  // frame is drawn.
  int shownWidth = 0, shownHeight = 0;
  bool closed = false;
  // `animate` is the option; `animating` tells that the frame loop runs, so a resize does not
  // start a second one.
  bool animate = false, animating = false;
};

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::putchar('\n');
  // Output to a pipe is held back in blocks, and a test waiting for a line would not see it
  // without the flush.
  std::fflush(stdout);
}

// Makes a buffer in shared memory and fills it once; null on failure. At 640x480 a row takes 2560
// bytes and the whole 1228800.
wl_buffer* makeBuffer(Probe& p, int w, int h) {
  int stride = w * 4;
  size_t size = static_cast<size_t>(stride) * h;
  int fd = memfd_create("wl_probe", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return nullptr;
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto* px = static_cast<uint32_t*>(data);
  size_t pictureSize = static_cast<size_t>(p.width) * p.height * 3;
  // The picture counts only when its length fits the size exactly, 921600 bytes for 640x480;
  // otherwise the plain colour is used.
  if (p.picture.size() == pictureSize && pictureSize > 0) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The remainders repeat the picture: in one 640 wide, column 700 of the window shows
        // column 60.
        const auto* s = reinterpret_cast<const uint8_t*>(p.picture.data()) +
                        (static_cast<size_t>(y % p.height) * p.width + x % p.width) * 3;
        // Bytes 33, 66, cc become 0xff3366cc, the same layout as `colour`.
        px[static_cast<size_t>(y) * w + x] = 0xff000000u | s[0] << 16 | s[1] << 8 | s[2];
      }
    }
  } else {
    for (size_t i = 0; i < size / 4; ++i) px[i] = p.colour;
  }
  munmap(data, size);
  wl_shm_pool* pool = wl_shm_create_pool(p.shm, fd, static_cast<int32_t>(size));
  wl_buffer* b = wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory in use, and the compositor gets a descriptor of its own, so
  // the pool and `fd` can both go now.
  wl_shm_pool_destroy(pool);
  close(fd);
  return b;
}

// Declared ahead because the listener and redraw() call for each other: a frame's done event draws
// again, which asks for the next one.
void redraw(Probe& p);
const wl_callback_listener frameDoneListener{[](void* data, wl_callback* cb, uint32_t) {
  // A frame callback fires once, so it is destroyed here and redraw() makes a new one.
  wl_callback_destroy(cb);
  redraw(*static_cast<Probe*>(data));
}};
void redraw(Probe& p) {
  // The request takes effect with the next commit, so it must come before the one below.
  wl_callback* cb = wl_surface_frame(p.surface);
  wl_callback_add_listener(cb, &frameDoneListener, &p);
  wl_surface_attach(p.surface, p.buffer, 0, 0);
  // The pixels stay the same; the damage is what marks the whole window as changed.
  wl_surface_damage(p.surface, 0, 0, p.shownWidth, p.shownHeight);
  wl_surface_commit(p.surface);
}

// --- xdg-shell
void wmPing(void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }
// A compositor may treat a window that leaves its pings unanswered as hung.
const xdg_wm_base_listener wmListener{wmPing};

// Ends a configure sequence: toplevelConfigure() has stored the proposed size by now. The
// acknowledgement must come before the commit that answers it.
void surfaceConfigure(void* data, xdg_surface* xs, uint32_t serial) {
  auto& p = *static_cast<Probe*>(data);
  xdg_surface_ack_configure(xs, serial);
  // Width and height are decided apart: a proposal of 0x0 gives the window's own 640x480, one of
  // 1280x720 is taken as it is.
  int w = p.pendingWidth > 0 ? p.pendingWidth : p.width;
  int h = p.pendingHeight > 0 ? p.pendingHeight : p.height;
  // Something other than the size changed, such as the focus: a commit completes the
  // acknowledgement, with no new buffer and no further `ready` line.
  if (w == p.shownWidth && h == p.shownHeight) {
    wl_surface_commit(p.surface);
    return;
  }
  if (p.buffer) wl_buffer_destroy(p.buffer);
  p.buffer = makeBuffer(p, w, h);
  if (!p.buffer) {
    say("error buffer");
    p.closed = true;
    return;
  }
  wl_surface_attach(p.surface, p.buffer, 0, 0);
  wl_surface_damage(p.surface, 0, 0, w, h);
  wl_surface_commit(p.surface);
  p.shownWidth = w;
  p.shownHeight = h;
  // Printed for each new size, not just the first, so a resized window logs it again.
  say("ready %d %d", w, h);
  if (p.animate && !p.animating) {
    p.animating = true;
    redraw(p);
  }
}
const xdg_surface_listener surfaceListener{surfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
  auto& p = *static_cast<Probe*>(data);
  p.pendingWidth = w;
  p.pendingHeight = h;
}
void toplevelClose(void* data, xdg_toplevel*) { static_cast<Probe*>(data)->closed = true; }
// Version 1 of the shell, which global() binds, sends just these two events; a later version would
// need more handlers.
const xdg_toplevel_listener toplevelListener{toplevelConfigure, toplevelClose};

// --- pointer
void pEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  say("pointer enter %.1f %.1f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pLeave(void*, wl_pointer*, uint32_t, wl_surface*) { say("pointer leave"); }
void pMotion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  say("pointer motion %.1f %.1f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  say("pointer button 0x%x %s", button, state == WL_POINTER_BUTTON_STATE_PRESSED ? "pressed" : "released");
}
void pAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  say("pointer axis %u %.1f", axis, wl_fixed_to_double(value));
}
// Nothing to log, but libwayland aborts when an event meets an empty listener slot, so the handler
// must exist.
void pFrame(void*, wl_pointer*) {}
void pAxisSource(void*, wl_pointer*, uint32_t) {}
void pAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pAxisDiscrete(void*, wl_pointer*, uint32_t axis, int32_t steps) {
  say("pointer axis_discrete %u %d", axis, steps);
}
// The slots go by position and cover the pointer events up to version 5, the highest that global()
// asks for.
const wl_pointer_listener pointerListener{pEnter, pLeave, pMotion, pButton, pAxis,
                                          pFrame, pAxisSource, pAxisStop, pAxisDiscrete};

// --- keyboard
void kKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto& p = *static_cast<Probe*>(data);
  // The descriptor belongs to the receiver, so it is closed on this path as well.
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid without the descriptor.
  close(fd);
  if (map == MAP_FAILED) return;
  xkb_keymap* km = xkb_keymap_new_from_string(p.xkb, static_cast<const char*>(map),
                                              XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(map, size);
  if (!km) {
    say("error keymap");
    return;
  }
  // The old keymap is let go after the new one compiled, so a bad keymap leaves the former in use.
  if (p.state) xkb_state_unref(p.state);
  if (p.keymap) xkb_keymap_unref(p.keymap);
  p.keymap = km;
  p.state = xkb_state_new(km);
}
void kEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { say("keyboard enter"); }
void kLeave(void*, wl_keyboard*, uint32_t, wl_surface*) { say("keyboard leave"); }
void kKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto& p = *static_cast<Probe*>(data);
  // Without a keymap a key has no name, so it is not logged.
  if (!p.state) return;
  // The A key, 30 in evdev, is keycode 38.
  xkb_keycode_t code = key + 8;  // evdev to XKB
  xkb_keysym_t sym = xkb_state_key_get_one_sym(p.state, code);
  char name[64] = "";
  xkb_keysym_get_name(sym, name, sizeof name);
  // Stays empty for keys that produce no character, such as Shift. Both name and text follow the
  // modifiers: with Shift held, the A key gives `A`.
  char text[64] = "";
  xkb_state_key_get_utf8(p.state, code, text, sizeof text);
  say("key %s %s \"%s\"", name, state == WL_KEYBOARD_KEY_STATE_PRESSED ? "pressed" : "released", text);
}
void kModifiers(void* data, wl_keyboard*, uint32_t, uint32_t dep, uint32_t lat, uint32_t lock, uint32_t group) {
  auto& p = *static_cast<Probe*>(data);
  // The compositor tracks the modifiers, so the state follows this event and not the key events.
  // The layout is passed as the locked one.
  if (p.state) xkb_state_update_mask(p.state, dep, lat, lock, 0, 0, group);
  say("modifiers %u %u %u %u", dep, lat, lock, group);
}
void kRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener keyboardListener{kKeymap, kEnter, kLeave, kKey, kModifiers, kRepeat};

// The event carries the full set of capabilities and may come again, so a device is made when its
// bit appears and released when it goes; the null checks keep a repeat from making a second one.
void seatCaps(void* data, wl_seat* seat, uint32_t caps) {
  auto& p = *static_cast<Probe*>(data);
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !p.pointer) {
    p.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(p.pointer, &pointerListener, &p);
  } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && p.pointer) {
    wl_pointer_release(p.pointer);
    p.pointer = nullptr;
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !p.keyboard) {
    p.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(p.keyboard, &keyboardListener, &p);
  } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && p.keyboard) {
    wl_keyboard_release(p.keyboard);
    p.keyboard = nullptr;
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener{seatCaps, seatName};

// Called for every interface the compositor announces. Further seats are ignored once one is
// bound.
void global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t version) {
  auto& p = *static_cast<Probe*>(data);
  if (std::strcmp(iface, wl_compositor_interface.name) == 0) {
    p.compositor = static_cast<wl_compositor*>(wl_registry_bind(reg, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(iface, wl_shm_interface.name) == 0) {
    p.shm = static_cast<wl_shm*>(wl_registry_bind(reg, name, &wl_shm_interface, 1));
  } else if (std::strcmp(iface, wl_seat_interface.name) == 0 && !p.seat) {
    // Binding above the offered version is a protocol error, and above 5 events without a handler
    // could arrive: an offer of 9 is bound as 5, one of 3 as 3.
    p.seat = static_cast<wl_seat*>(wl_registry_bind(reg, name, &wl_seat_interface, version < 5 ? version : 5));
    wl_seat_add_listener(p.seat, &seatListener, &p);
  } else if (std::strcmp(iface, xdg_wm_base_interface.name) == 0) {
    p.wm = static_cast<xdg_wm_base*>(wl_registry_bind(reg, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(p.wm, &wmListener, &p);
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

}  // namespace

int main(int argc, char** argv) {
  Probe p;
  std::string appId = "wl_probe";
  // Options come in pairs; a last one without its value is dropped, and an unknown one is skipped
  // with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--color") {
      p.colour = 0xff000000u | static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 16));
    } else if (opt == "--size") {
      std::sscanf(argv[i + 1], "%dx%d", &p.width, &p.height);
    } else if (opt == "--animate") {
      p.animate = std::strcmp(argv[i + 1], "1") == 0;
    } else if (opt == "--app-id") {
      appId = argv[i + 1];
    } else if (opt == "--picture") {
      // A file that cannot be opened leaves the picture empty, and the window shows the colour.
      // The length is checked in makeBuffer(), so --size may also come after --picture.
      if (FILE* f = std::fopen(argv[i + 1], "rb")) {
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) p.picture.append(chunk, n);
        std::fclose(f);
      }
    }
  }
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    say("error connect");
    return 1;
  }
  // Must exist before events are dispatched, since kKeymap() compiles with it.
  p.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  wl_registry* reg = wl_display_get_registry(display);
  wl_registry_add_listener(reg, &registryListener, &p);
  // Waits until the globals are announced and bound. A seat's capabilities can arrive later, in
  // the loop below.
  wl_display_roundtrip(display);
  // A seat is not required: without one the window is shown but logs no input.
  if (!p.compositor || !p.shm || !p.wm) {
    say("error globals");
    return 1;
  }
  p.surface = wl_compositor_create_surface(p.compositor);
  p.xsurface = xdg_wm_base_get_xdg_surface(p.wm, p.surface);
  xdg_surface_add_listener(p.xsurface, &surfaceListener, &p);
  p.toplevel = xdg_surface_get_toplevel(p.xsurface);
  xdg_toplevel_add_listener(p.toplevel, &toplevelListener, &p);
  xdg_toplevel_set_app_id(p.toplevel, appId.c_str());
  xdg_toplevel_set_title(p.toplevel, appId.c_str());
  // This commit has no buffer: it asks for the first configure, and drawing starts in
  // surfaceConfigure(). Attaching a buffer earlier would be a protocol error.
  wl_surface_commit(p.surface);
  // Dispatching also sends the queued requests and then blocks for events; it returns -1 when the
  // connection breaks, as when the compositor ends.
  while (!p.closed && wl_display_dispatch(display) != -1) {
  }
  wl_display_disconnect(display);
  return 0;
}
