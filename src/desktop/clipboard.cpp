/*
 * Runs the session's clipboard tools and holds the one installed Clipboard. ToolClipboard::set
 * hands the text to one tool, then polls its own get until the same text reads back; get sorts the
 * other tool's output and errors into ClipErrors. The installed board is shared and unlocked, so
 * it must not be replaced while others use it.
 */
#include "desktop/clipboard.hpp"

#include <thread>

#include "core/process.hpp"
#include "core/text.hpp"

namespace kovi {
namespace {

NoClipboard none;
std::unique_ptr<Clipboard> chosen;

}  // namespace

std::string_view clipErrorName(ClipError e) {
  switch (e) {
    case ClipError::unsupported: return "unsupported";
    case ClipError::missingTool: return "missing_tool";
    case ClipError::empty: return "empty";
    case ClipError::notText: return "not_text";
    case ClipError::tooLarge: return "too_large";
    case ClipError::failed: return "failed";
  }
  return "failed";
}

std::expected<void, ClipError> ToolClipboard::set(std::string_view text) {
  auto ran = processRunner().exchange(set_.program, set_.args, text, 0, runLimit);
  if (!ran) return std::unexpected(ClipError::failed);
  const auto until = std::chrono::steady_clock::now() + takeLimit;
  for (;;) {
    // Any error from get just means another try. The deadline is tested after the read, so at
    // least one is made, and a read begun just before it may add its own runLimit.
    auto now = get();
    if (now && *now == text) return {};
    if (std::chrono::steady_clock::now() >= until) return std::unexpected(ClipError::failed);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::expected<std::string, ClipError> ToolClipboard::get() {
  auto out = processRunner().exchange(get_.program, get_.args, {}, maxClipBytes, runLimit);
  // The cases below rest on how the runner words its errors: if that wording changes, they fall
  // through to `failed`.
  if (!out) {
    // A tool that ran and said no: nothing it can give as text. One that
    // could not run, wrote too much or ran out of time says so apart.
    if (out.error().starts_with("exit status")) return std::unexpected(ClipError::empty);
    if (out.error().starts_with("more than")) return std::unexpected(ClipError::tooLarge);
    return std::unexpected(ClipError::failed);
  }
  if (out->empty()) return std::unexpected(ClipError::empty);
  if (!validUtf8(*out)) return std::unexpected(ClipError::notText);
  return std::move(*out);
}

// The reference lasts until the next setClipboard, which destroys the board it replaces.
Clipboard& clipboard() { return chosen ? *chosen : none; }
void setClipboard(std::unique_ptr<Clipboard> board) { chosen = std::move(board); }

}  // namespace kovi
