#pragma once
// The outputs of one Wayland connection and where each lies in the
// compositor's global logical space, as both of this backend's connections
// (capture and input) follow them: wl_output, refined by xdg-output.
#include "backends/wlroots/wayland_libraries.hpp"

#include <cstdint>
#include <list>
#include <optional>
#include <vector>

#include "desktop/screen_source.hpp"

struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace kovi {

class WaylandOutputs {
 public:
  struct Output {
    uint32_t name = 0;  // registry name
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    // From wl_output, for compositors without xdg-output.
    int32_t x = 0, y = 0, modeW = 0, modeH = 0, scale = 1;
    // From xdg-output.
    int32_t lx = 0, ly = 0, lw = 0, lh = 0;
    bool haveLogicalPosition = false, haveLogicalSize = false;
    // The output's place; nothing while the compositor has not told it.
    std::optional<Rect> bounds() const;
  };

  WaylandOutputs() = default;
  ~WaylandOutputs();
  WaylandOutputs(const WaylandOutputs&) = delete;
  WaylandOutputs& operator=(const WaylandOutputs&) = delete;

  // From the registry listener: true when the global was an output or the
  // xdg-output manager, which are bound here.
  bool global(wl_registry* registry, uint32_t name, const char* iface, uint32_t version);
  void globalRemove(uint32_t name);

  // Destroys every output and the manager: before the connection closes.
  void clear();

  // In the order the compositor announced them; the list's nodes keep their
  // addresses, which the listeners hold.
  const std::list<Output>& list() const { return outputs_; }
  // The places of those that have one, in that order.
  std::vector<Rect> places() const;

 private:
  void watch(Output& o);
  zxdg_output_manager_v1* xdgManager_ = nullptr;
  std::list<Output> outputs_;
};

}  // namespace kovi
