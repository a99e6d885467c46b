// A Wayland server that offers outputs and a seat but none of the protocols
// KOVI's Wayland paths need, as GNOME or KDE would look to it. Usage:
// bare_compositor <socket name>, with XDG_RUNTIME_DIR set; prints "ready"
// once the socket listens.
#include <wayland-server.h>

#include <cstdio>

namespace {

void bindOutput(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
  if (!r) return;
  wl_resource_set_implementation(r, nullptr, nullptr, nullptr);
  wl_output_send_geometry(r, 0, 0, 300, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "bare", "bare",
                          WL_OUTPUT_TRANSFORM_NORMAL);
  wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT, 1280, 720, 60000);
  if (version >= 2) wl_output_send_done(r);
}

void bindSeat(wl_client* client, void*, uint32_t version, uint32_t id) {
  static const struct wl_seat_interface seatImpl = {
      [](wl_client*, wl_resource*, uint32_t) {}, [](wl_client*, wl_resource*, uint32_t) {},
      [](wl_client*, wl_resource*, uint32_t) {}, [](wl_client*, wl_resource* r) { wl_resource_destroy(r); }};
  wl_resource* r = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  if (!r) return;
  wl_resource_set_implementation(r, &seatImpl, nullptr, nullptr);
  wl_seat_send_capabilities(r, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  wl_display* display = wl_display_create();
  if (!display || wl_display_add_socket(display, argv[1]) != 0) return 1;
  wl_display_init_shm(display);
  wl_global_create(display, &wl_output_interface, 3, nullptr, bindOutput);
  wl_global_create(display, &wl_seat_interface, 5, nullptr, bindSeat);
  std::puts("ready");
  std::fflush(stdout);
  wl_display_run(display);
  wl_display_destroy(display);
  return 0;
}
