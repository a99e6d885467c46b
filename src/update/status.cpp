#include "update/status.hpp"

#include "core/state.hpp"
#include "core/token.hpp"
#include "update/update.hpp"

namespace kovi {

std::mutex updateMu;
UpdateStatus updateStatus;
std::optional<std::chrono::steady_clock::time_point> lastCheck;

void setUpd(std::string_view state, std::string_view version, std::string_view error) {
  std::lock_guard lock(updateMu);
  updateStatus.state = state;
  updateStatus.error = error;
  if (!version.empty()) updateStatus.version = version;
}

bool installing(std::string_view state) {
  return state == "downloading" || state == "verifying" || state == "swapping";
}

std::string updateJSON() {
  UpdateStatus s;
  {
    std::lock_guard lock(updateMu);
    s = updateStatus;
  }
  std::string body = "{\"current\":" + jsonQuote(appVersion) + ",\"done\":" + std::to_string(s.done);
  if (!s.error.empty()) body += ",\"error\":" + jsonQuote(s.error);
  body += ",\"size\":" + std::to_string(s.size) + ",\"status\":" + jsonQuote(selfUpdate ? s.state : "managed") +
          ",\"total\":" + std::to_string(s.total);
  if (!selfUpdate) body += ",\"updater\":\"package manager\"";
  body += ",\"version\":" + jsonQuote(s.version) + "}";
  return body;
}

std::optional<Response> handleUpdate(Exchange& exchange) {
  if (!checkToken(exchange)) return plainError(http::status::forbidden, "forbidden");
  if (selfUpdate) maybeRecheck();
  Response res = okReply("application/json", updateJSON());
  res.set(http::field::cache_control, "no-store");
  return res;
}

}  // namespace kovi
