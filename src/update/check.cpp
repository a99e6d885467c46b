// Manifest checks and their schedule.
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

#include "core/background.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "update/http_client.hpp"
#include "update/signature.hpp"
#include "update/status.hpp"
#include "update/update.hpp"

namespace kovi {
namespace {

constexpr std::chrono::seconds checkTimeout{10};
constexpr size_t manifestLimit = 1 << 20;
constexpr std::chrono::seconds recheckAfter{90};

}  // namespace

std::string manifestURL() {
  const char* url = std::getenv("KOVI_UPDATE_URL");
  if (url && *url) return url;
  return KOVI_UPDATE_DEFAULT_URL;
}

std::string updateStartupNotes() {
  std::string notes;
  if (!selfUpdate) return notes;
  if (updateKeyText.empty())
    notes += "[warn] Updates are unsigned in this build: only the download's SHA-256 from the manifest is checked.\n";
  std::string url = manifestURL();
  std::string scheme = url.substr(0, url.find(':'));
  if (equalsNoCase(scheme, "http"))
    notes += "[warn] KOVI_UPDATE_URL is plain http (" + escapeControls(url) +
             "): update checks and downloads travel unprotected.\n";
  return notes;
}

void checkUpdate() {
  if (!selfUpdate) return;
  {
    std::lock_guard lock(updateMu);
    lastCheck = std::chrono::steady_clock::now();  // a failed check counts too
  }
  std::string body;
  bool ok200 = false;
  HttpResult r = httpClient().get(
      manifestURL(), checkTimeout,
      [&](const HttpHead& head) {
        ok200 = head.status == 200;
        return ok200;
      },
      [&](std::string_view chunk) {
        // Only the first MiB is read; a manifest longer than that is cut and
        // then fails to decode.
        body.append(chunk.substr(0, manifestLimit - body.size()));
        return body.size() < manifestLimit;
      });
  if (!ok200) return;
  if (r.end == HttpResult::End::failed) return;  // time-out or transport error mid-body
  auto manifest = parseManifest(body);
  if (!manifest || manifest->Version.empty() || !versionGT(manifest->Version, appVersion)) return;
  auto entry = manifest->Files.find("linux");
  if (entry == manifest->Files.end()) return;
  // A build with a key offers only what it would install: an entry that is
  // unsigned, forged, signed for another platform or expired never shows
  // as available. (The installation checks again: an offer may expire
  // before the tap.)
  if (!updateKeyText.empty() && checkOffer(manifest->Version, entry->second, manifest->Notes, updateKeyText,
                                           static_cast<int64_t>(std::time(nullptr))) != SigCheck::ok)
    return;
  int64_t size = entry->second.Size;
  std::string version = manifest->Version;
  {
    // One locked step, so a reader never sees the new manifest with the old
    // state; and a running installation is never turned back to "available"
    // (that would re-enable the button and allow a second one). Its result is
    // dropped instead: the next check after the installation takes it again.
    std::lock_guard lock(updateMu);
    if (installing(updateStatus.state)) return;
    updateStatus.manifest = std::make_shared<const updateManifest>(std::move(*manifest));
    updateStatus.size = size;
    updateStatus.state = UpdateState::available;
    updateStatus.version = version;
    updateStatus.error.clear();
  }
  printOut("[update] KOVI v" + escapeControls(version) + " available (current v" + std::string(appVersion) +
           "). Update from the remote page on your phone.\n");
}

bool maybeRecheck() {
  if (!selfUpdate) return false;
  bool due;
  {
    std::lock_guard lock(updateMu);
    due = !lastCheck || std::chrono::steady_clock::now() - *lastCheck > recheckAfter;
  }
  return due && inBackground(checkUpdate);
}

void startUpdateTicker() {
  inBackground([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::minutes(15));
      checkUpdate();
    }
  });
}

void startUpdateTask() {
  if (!selfUpdate) return;
  inBackground([] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    checkUpdate();
    startUpdateTicker();
  });
}

}  // namespace kovi
