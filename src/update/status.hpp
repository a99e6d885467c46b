#pragma once
// The update status the phone reads on "/update", and its lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "update/manifest.hpp"

namespace kovi {

enum class UpdateState { idle, available, downloading, verifying, swapping, error };
// Its text on "/update": "idle", "available", ...
std::string_view stateText(UpdateState state);

struct UpdateStatus {
  UpdateState state = UpdateState::idle;
  std::string version;         // only ever set to a non-empty text
  std::string error;
  std::shared_ptr<const updateManifest> manifest;  // never changed once taken
  int64_t size = 0;
  int64_t done = 0;
  int64_t total = 0;
};

// Every field of updateStatus, and lastCheck, only under updateMu. Never held
// across network, file or process work.
extern std::mutex updateMu;
extern UpdateStatus updateStatus;
extern std::optional<std::chrono::steady_clock::time_point> lastCheck;  // none: before any check

// Sets state and error; version only when not empty.
void setUpd(UpdateState state, std::string_view version, std::string_view error);

// An installation is running: nothing may start another or turn the state back.
bool installing(UpdateState state);

// The reply body of "/update": keys in alphabetical order, no line end.
// Without self-update the status is "managed", which the page shows no card
// for, and "updater" names who updates the program.
std::string updateJSON();

// "/update"
std::optional<Response> handleUpdate(Exchange& exchange);

}  // namespace kovi
