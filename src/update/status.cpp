/*
 * Holds the process-wide update status and renders it as the JSON reply of "/update". setUpd
 * changes the status under updateMu; updateJSON copies it under the same lock and builds the text
 * from the copy. handleUpdate ties them to a request: token first, then a possible recheck, then
 * the reply.
 */
#include "update/status.hpp"

#include "core/state.hpp"
#include "core/token.hpp"
#include "update/update.hpp"

namespace kovi {

std::mutex updateMu;
UpdateStatus updateStatus;
std::optional<std::chrono::steady_clock::time_point> lastCheck;

std::string_view stateText(UpdateState state) {
  switch (state) {
    case UpdateState::idle: return "idle";
    case UpdateState::available: return "available";
    case UpdateState::downloading: return "downloading";
    case UpdateState::verifying: return "verifying";
    case UpdateState::swapping: return "swapping";
    case UpdateState::error: return "error";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "idle";
}

// An empty `error` clears the previous one, while an empty `version` keeps the old, so a failure
// can be set without losing the version it concerns. Sizes and manifest stay as they were.
void setUpd(UpdateState state, std::string_view version, std::string_view error) {
  std::lock_guard lock(updateMu);
  updateStatus.state = state;
  updateStatus.error = error;
  if (!version.empty()) updateStatus.version = version;
}

// Takes no lock itself: a caller passing updateStatus.state reads it under updateMu.
bool installing(UpdateState state) {
  return state == UpdateState::downloading || state == UpdateState::verifying || state == UpdateState::swapping;
}

std::string updateJSON() {
  UpdateStatus s;
  {
    std::lock_guard lock(updateMu);
    // The copy shares the manifest through its shared_ptr, so the notes stay alive below even if
    // another thread replaces the manifest meanwhile.
    s = updateStatus;
  }
  // The key order is kept by hand: "error" and "notes" fall between "done" and "size", "updater"
  // between "total" and "version".
  std::string body = "{\"current\":" + jsonQuote(appVersion) + ",\"done\":" + std::to_string(s.done);
  if (!s.error.empty()) body += ",\"error\":" + jsonQuote(s.error);
  // Only an offer's own notes: an installation under way or failed shows its progress instead.
  if (s.state == UpdateState::available && s.manifest && !s.manifest->Notes.empty())
    body += ",\"notes\":" + jsonQuote(s.manifest->Notes);
  body += ",\"size\":" + std::to_string(s.size) + ",\"status\":" + jsonQuote(selfUpdate ? stateText(s.state) : "managed") +
          ",\"total\":" + std::to_string(s.total);
  if (!selfUpdate) body += ",\"updater\":\"package manager\"";
  body += ",\"version\":" + jsonQuote(s.version) + "}";
  return body;
}

std::optional<Response> handleUpdate(Exchange& exchange) {
  // Comes before the recheck, so a request without a valid token starts no manifest check.
  if (!checkToken(exchange)) return plainError(http::status::forbidden, "forbidden");
  // The check runs in the background, so this reply may still show the state before it; a later
  // request sees the result.
  if (selfUpdate) maybeRecheck();
  Response res = okReply("application/json", updateJSON());
  // Progress changes between requests, so a cached reply would show an old state.
  res.set(http::field::cache_control, "no-store");
  return res;
}

}  // namespace kovi
