#pragma once
// Pointer, keyboard and the screen streams of a GNOME or KDE Wayland session,
// through the desktop portal: one RemoteDesktop session, with the monitors
// of ScreenCast selected on it, for the whole run.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/portal/pipewire_source.hpp"
#include "core/fd.hpp"
#include "dbus/handles.hpp"
#include "desktop/input_backend.hpp"

namespace kovi {

// Printed while the portal waits for the person at the laptop.
inline constexpr std::string_view portalPrompt =
    "Answer the dialog on the laptop's screen to allow remote control (share the screen and "
    "allow remote interaction).";

enum class PortalFailure {
  unavailable,  // no portal, or one without keyboard and pointer
  refused,      // the person said no in the dialog
  failed,       // the portal answered with an error
  timedOut,     // no answer within the bound (a dialog left open)
};

struct PortalError {
  PortalFailure kind;
  std::string line;  // one console line: what happened and that control is off
};

struct PortalOptions {
  std::string busAddress;  // empty: the session bus of the environment
  std::string tokenFile;   // empty: restoreTokenPath()
  // Every method call, and every answer that needs no person.
  std::chrono::milliseconds callLimit{5000};
  // Start's answer, which waits for the person at the dialog. The start is
  // synchronous: the caller blocks at most this long, then the dialog is
  // withdrawn and the result is timedOut.
  std::chrono::milliseconds dialogLimit{120000};
  // The wheel as a continuous axis, 15 units a step as KWin's own wheel,
  // rather than discrete steps: KDE 5.27 turns one discrete step into 1/15
  // of a wheel click.
  bool wheelAsAxis = false;
};

// Where the restore token lives: $XDG_STATE_HOME/kovi/portal-restore-token,
// else ~/.local/state/kovi/portal-restore-token; empty when neither is known.
std::string restoreTokenPath();
// The stored token, or nothing when the file is missing or not a token.
std::optional<std::string> readRestoreToken(const std::string& path);
// Replaces the file in one rename, mode 0600 in a 0700 directory; an empty
// token removes it. False when it could not be written.
bool writeRestoreToken(const std::string& path, const std::string& token);

struct PortalOption;
struct PortalOwnerWatch;

class PortalSession final : public InputBackend {
 public:
  // Opens the session: asks the portal, shows the person its dialog (unless
  // a stored token restores an earlier grant) and starts, on the caller's
  // thread: each of its dozen bus round trips is bounded by callLimit, and
  // the wait for the person by dialogLimit.
  static std::expected<std::unique_ptr<PortalSession>, PortalError> open(const PortalOptions& options);
  ~PortalSession() override;  // closes the portal session
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // The screen streams, in the desktop's logical pixels.
  const std::vector<ScreenStream>& streams() const { return streams_; }
  // False once the desktop ended the session or its portal went away (read
  // from the bus now, unless a call is reading it; a line was logged).
  bool alive();
  uint32_t devices() const { return devices_; }  // 1 keyboard, 2 pointer, 4 touchscreen
  // The PipeWire connection of the screen streams, for pw_context_connect_fd.
  std::expected<UniqueFd, std::string> openPipeWireRemote();

  // The operations of the page, fire and forget: a failure is logged. All
  // are safe to call from several threads; a move that finds the bus busy
  // is dropped, as xdotool's are.
  bool move(int64_t dx, int64_t dy) override;
  bool clickAt(int64_t x, int64_t y) override;  // desktop coordinates, left button
  bool click(const std::string& button, bool isDouble) override;
  bool scroll(int64_t n) override;
  bool key(const std::string& name) override;
  bool hotkey(const std::vector<std::string>& names) override;
  bool type(const std::string& text) override;
  bool moveTo(int64_t x, int64_t y) override;  // desktop coordinates
  bool button(const std::string& button, bool pressed) override;
  bool scrollSideways(int64_t n) override;

 private:
  PortalSession() = default;
  struct Response;
  std::expected<Response, PortalError> request(const char* interface, const char* member,
                                               std::chrono::milliseconds answerLimit,
                                               const std::vector<PortalOption>& options,
                                               bool withParentWindow);
  // One Notify call with `args` after the session, each an int32_t, a
  // uint32_t or a double: its D-Bus type is read from its own, so that no
  // signature can disagree with what follows it. False when it failed
  // (logged once per run of failures).
  template <class... Args>
  bool notify(const char* member, Args... args);
  bool call(const char* member, sd_bus_message* m, int r);
  bool keysym(uint32_t sym, bool pressed);
  // The pointer to desktop point (x, y) on the stream under it; mu_ held.
  bool pointTo(int64_t x, int64_t y);
  void drain();

  dbus::Bus bus_;
  dbus::Slot closedSlot_;
  std::unique_ptr<PortalOwnerWatch> ownerWatch_;
  dbus::Slot ownerSlot_;
  std::string sender_;       // our unique name as request paths spell it
  std::string portalOwner_;  // the portal's unique name: the only sender of answers
  std::string sessionPath_;
  std::vector<ScreenStream> streams_;
  uint32_t devices_ = 0;
  bool wheelAsAxis_ = false;
  unsigned requests_ = 0;
  std::chrono::milliseconds callLimit_{};
  std::mutex mu_;            // the connection is not thread-safe
  bool failing_ = false;     // under mu_
  bool closed_ = false;      // under mu_: the portal closed the session
};

}  // namespace kovi
