#pragma once
// org.freedesktop.portal.Desktop on a private bus, answering RemoteDesktop
// and ScreenCast as GNOME's portal does and recording every call. Each
// Response signal goes out before the method's reply, so a client that
// subscribes after calling misses it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>


namespace kovi::test {

// One screen stream as the portal describes it: a node, a position and a
// size.
struct FakeStream {
  uint32_t node = 0;
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;
};

struct FakePortalConfig {
  bool remoteDesktop = true;  // false: the interface is missing (xdg-desktop-portal-wlr)
  uint32_t remoteDesktopVersion = 2;
  uint32_t deviceTypes = 7;
  bool screenCast = true;
  uint32_t screenCastVersion = 4;
  uint32_t sourceTypes = 3;
  uint32_t cursorModes = 7;
  std::map<std::string, uint32_t> responses;  // member → response code; 0 unless named
  std::set<std::string> unanswered;           // members whose Response never comes
  std::vector<FakeStream> streams{{44, 0, 0, 1280, 720}};
  std::optional<uint32_t> startDevices = 3;  // the devices Start names; nullopt: left out
  bool issueTokens = true;  // Start returns a fresh restore token
  // Another client of the bus answers every request first, with success.
  bool forgeAnswers = false;
  // OpenPipeWireRemote hands out what this returns (a connection to a
  // test's PipeWire); unset: a memfd holding "pipewire-remote".
  std::function<int()> pipewireRemote;
};

struct FakeCall {
  std::string member;   // "CreateSession", "NotifyPointerMotion", "Request.Close", …
  std::string path;     // the object called
  std::string sender;   // the caller's unique name as request paths spell it
  std::string session;  // the session argument, if the method has one
  std::map<std::string, std::string> options;  // the a{sv} argument, values rendered
  std::string args;     // the other arguments, rendered and joined by spaces
};

class FakePortal {
 public:
  FakePortal(const std::string& busAddress, FakePortalConfig config);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;
  bool ok() const { return ready_; }

  std::vector<FakeCall> calls() const;
  std::vector<FakeCall> calls(const std::string& member) const;
  // The paths the Response signals went out on, in order.
  std::vector<std::string> responsePaths() const;
  // Whether each Start showed the dialog (true) or restored a grant (false).
  std::vector<bool> dialogs() const;
  // Ends the session from the desktop's side (the Closed signal).
  void closeSession();
  // While held, a Start call is recorded but not answered: the portal is
  // busy with it, as with a dialog the person has not answered yet. Hold it
  // only briefly: the caller's own time limit for the call runs meanwhile.
  void holdStart(bool held);

  struct State;  // shared with the bus thread

 private:
  void run(std::string address);
  FakePortalConfig config_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> closeRequested_{false};
  std::unique_ptr<State> state_;
  std::thread thread_;
};

}  // namespace kovi::test
