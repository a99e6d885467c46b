#include "service/service.hpp"

#include <sys/resource.h>

#include <cstdlib>
#include <string_view>

#include "control/devices.hpp"
#include "control/phones.hpp"
#include "core/background.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/server.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "backends/portal/probe.hpp"
#include "backends/wlroots/probe.hpp"
#include "backends/x11/probe.hpp"
#include "desktop/session.hpp"
#include "media/hub.hpp"
#include "service/pairing.hpp"
#include "service/routes.hpp"
#include "update/http_client.hpp"
#include "update/update.hpp"
#include "video/video.hpp"

namespace kovi {

std::optional<SupervisorCommand> supervisorMode(std::span<char* const> argv) { return parseSupervisorArgs(argv); }

std::optional<int> commandMode(std::span<char* const> argv) {
  if (argv.size() != 2) return std::nullopt;
  const std::string_view arg = argv[1];
  if (arg == "--help") {
    printOut(
        "kovi: control this laptop from a phone on the same Wi-Fi; started without arguments it\n"
        "serves the phone page on port 8765 and shows the QR code to scan.\n"
        "  --forget-phones   forget every remembered phone (they must scan the QR code again)\n"
        "  --help            this text\n");
    return 0;
  }
  if (arg != "--forget-phones") return std::nullopt;
  PhoneBook* book = phoneBook();
  if (!book) {
    logLine("[warn] remembered phones: no home folder (neither XDG_STATE_HOME nor HOME is set)");
    return 1;
  }
  auto n = book->forgetAll();
  if (!n) {
    logLine("[warn] remembered phones: " + book->path() + " could not be removed");
    return 1;
  }
  printOut("[info] forgot " + std::to_string(*n) + (*n == 1 ? " remembered phone" : " remembered phones") +
           "; a running kovi refuses them from now on\n");
  return 0;
}

namespace {

// Every connection holds a descriptor for its whole life; the default soft
// limit of 1024 would refuse phones long before memory runs short.
void raiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// The session's backends, in the order they are tried: a Wayland
// compositor with protocols of its own, else the desktop portal in Wayland,
// else X11.
constexpr DesktopBackend backends[] = {
    {"wlroots", openWlroots},
    {"portal", openPortal},
    {"x11", openX11},
};

// Art at an http(s) address, through the update's client: bounded in time
// and size like everything a player can name.
std::optional<std::string> fetchArt(const std::string& url, size_t maxBytes) {
  std::string body;
  bool ok = false;
  HttpResult r = httpClient().get(
      url, std::chrono::seconds(5),
      [&](const HttpHead& head) {
        ok = head.status == 200 && head.contentLength <= static_cast<int64_t>(maxBytes);
        return ok;
      },
      [&](std::string_view chunk) {
        if (body.size() + chunk.size() > maxBytes) return false;
        body += chunk;
        return true;
      });
  if (!ok || r.end != HttpResult::End::complete) return std::nullopt;
  return body;
}

// The media card's hub: the session bus and the sound tool are looked for
// now, and used only while a page watches the card.
void installMedia() {
  media::HubParts parts;
  parts.openBus = media::openSessionBus;
  const char* path = std::getenv("PATH");
  parts.sound = media::findSoundTool(path ? path : "/usr/bin:/bin", processRunner());
  parts.fetch = fetchArt;
  // Never destroyed: sessions may still ask it while the process exits.
  media::installMediaHub(new media::MediaHub(std::move(parts)));
}

}  // namespace

int runService() {
  raiseDescriptorLimit();
  adoptUpdateToken();  // may carry the phone's pairing over an update
  const int listener = takeInheritedListener();  // an update's: the port stayed ours
  const SessionEnv env = sessionEnvFromProcess();
  Desktop desktop = chooseDesktop(env, backends);
  controlEnabled = desktop.control;
  setInputBackend(std::move(desktop.input));
  // Never destroyed: request threads may still capture while the process exits.
  setScreenSource(desktop.screen.release());
  setClipboard(std::move(desktop.clipboard));
  installMedia();
  printStartup(pairingURL(lanIP(), pairingToken.get()), desktop.bannerLine);
  // A phone's new pairing code: the banner and the code again, for the
  // other devices to scan.
  onNewPairingCode([line = desktop.bannerLine](const std::string& token) { printStartup(pairingURL(lanIP(), token), line); });
  if (std::string note = noDisplayNote(env); !note.empty()) printOut(note);
  printOut(rememberedPhonesLine());
  // A notice only when the viewer's video is missing, saying what brings it.
  // GStreamer's first look at its plugins (a fresh registry: 0.2 s, longer
  // on a loaded machine) does not hold the server back.
  inBackground([] {
    if (!video::support().ok()) printOut("[info] " + video::bannerLine() + "\n");
  });
  if (std::string notes = updateStartupNotes(); !notes.empty()) printOut(notes);
  removeLeftoverDownload();
  cleanupAfterUpdate();
  startUpdateTask();
  std::string error = serve("0.0.0.0", listenPort, mux(), {}, listener);
  logLine("server berhenti: " + error);
  return 1;
}

}  // namespace kovi
