/*
 * Follows the outputs of a connection through listeners that write each event into its Output
 * node, and turns that state into rectangles. global() binds outputs and the xdg-output manager in
 * whichever order they are announced, and watch() joins them once both exist. The listeners hold
 * raw pointers to the nodes, so release() must destroy the proxies before a node goes away. Places
 * become known only when the compositor's replies are dispatched.
 */
#include "backends/wlroots/wayland_outputs.hpp"

#include <algorithm>
#include <cstring>

#include "wayland/xdg-output-unstable-v1-client-protocol.h"

namespace kovi {
namespace {

using Output = WaylandOutputs::Output;

void release(Output& o) {
  if (o.xdg) zxdg_output_v1_destroy(o.xdg);
  if (o.output) {
    // The release request exists since wl_output version 3; an older object can only be destroyed
    // on the client's side.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(o.output)) >= 3)
      wl_output_release(o.output);
    else
      wl_output_destroy(o.output);
  }
  o.xdg = nullptr;
  o.output = nullptr;
}

const wl_output_listener outputListener{
    [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
       int32_t) {
      auto& o = *static_cast<Output*>(data);
      o.x = x;
      o.y = y;
    },
    [](void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
      auto& o = *static_cast<Output*>(data);
      // A compositor may announce several modes; only the current one gives the size.
      if (flags & WL_OUTPUT_MODE_CURRENT) {
        o.modeW = w;
        o.modeH = h;
      }
    },
    [](void*, wl_output*) {},
    [](void* data, wl_output*, int32_t scale) { static_cast<Output*>(data)->scale = scale; },
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
#endif
};

const zxdg_output_v1_listener xdgOutputListener{
    [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
      auto& o = *static_cast<Output*>(data);
      o.lx = x;
      o.ly = y;
      o.haveLogicalPosition = true;
    },
    [](void* data, zxdg_output_v1*, int32_t w, int32_t h) {
      auto& o = *static_cast<Output*>(data);
      o.lw = w;
      o.lh = h;
      o.haveLogicalSize = true;
    },
    [](void*, zxdg_output_v1*) {},
    [](void*, zxdg_output_v1*, const char*) {},
    [](void*, zxdg_output_v1*, const char*) {},
};

}  // namespace

std::optional<Rect> Output::bounds() const {
  // Position and size come in separate events, and 0,0 is a valid position, hence the two flags.
  if (haveLogicalPosition && haveLogicalSize && lw > 0 && lh > 0)
    return Rect{lx, ly, int64_t{lx} + lw, int64_t{ly} + lh};
  if (modeW <= 0 || modeH <= 0) return std::nullopt;
  // Mode sizes are in pixels: 3840 wide at scale 2 with x = 1920 spans 1920 to 3840.
  int s = std::max(scale, 1);
  return Rect{x, y, int64_t{x} + modeW / s, int64_t{y} + modeH / s};
}

WaylandOutputs::~WaylandOutputs() { clear(); }

// Leaves nothing behind to destroy, so the destructor may run it again after the connection has
// closed.
void WaylandOutputs::clear() {
  for (auto& o : outputs_) release(o);
  outputs_.clear();
  if (xdgManager_) zxdg_output_manager_v1_destroy(xdgManager_);
  xdgManager_ = nullptr;
}

bool WaylandOutputs::global(wl_registry* registry, uint32_t name, const char* iface, uint32_t version) {
  if (std::strcmp(iface, wl_output_interface.name) == 0) {
    Output& o = outputs_.emplace_back();
    o.name = name;
    // Capped at 3, the first version with release.
    o.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 3u)));
    wl_output_add_listener(o.output, &outputListener, &o);
    watch(o);
    return true;
  }
  if (std::strcmp(iface, zxdg_output_manager_v1_interface.name) == 0 && !xdgManager_) {
    xdgManager_ = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    // Outputs announced before the manager get their xdg-output here.
    for (auto& o : outputs_) watch(o);
    return true;
  }
  return false;
}

void WaylandOutputs::globalRemove(uint32_t name) {
  for (auto it = outputs_.begin(); it != outputs_.end(); ++it)
    if (it->name == name) {
      release(*it);
      outputs_.erase(it);
      return;
    }
}

std::vector<Rect> WaylandOutputs::places() const {
  std::vector<Rect> out;
  for (const auto& o : outputs_)
    if (auto b = o.bounds()) out.push_back(*b);
  return out;
}

void WaylandOutputs::watch(Output& o) {
  if (!xdgManager_ || o.xdg) return;
  o.xdg = zxdg_output_manager_v1_get_xdg_output(xdgManager_, o.output);
  zxdg_output_v1_add_listener(o.xdg, &xdgOutputListener, &o);
}

}  // namespace kovi
