#pragma once
// The clipboard seam: the desktop's CLIPBOARD selection as text, set and
// read through whatever the session's backend has, so that the phone's
// records never know which desktop holds it.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kovi {

// The most text either way: a page's whole paste, not a file.
inline constexpr std::size_t maxClipBytes = std::size_t(1) << 20;

enum class ClipError {
  unsupported,  // this desktop offers no clipboard to a program like this one
  missingTool,  // it would, through a tool that is not installed
  empty,        // the clipboard holds no text
  notText,      // what it holds, or was given, is not valid UTF-8
  tooLarge,     // more than maxClipBytes
  failed,       // the tool failed or did not answer in time
};

// The error's name on the wire: "unsupported", "missing_tool", "empty",
// "not_text", "too_large", "failed".
std::string_view clipErrorName(ClipError e);

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Makes `text` the clipboard's; the caller has checked that it is valid
  // UTF-8 of at most maxClipBytes. Done once the desktop serves it.
  virtual std::expected<void, ClipError> set(std::string_view text) = 0;
  // The clipboard's text: valid UTF-8, at most maxClipBytes, never empty.
  virtual std::expected<std::string, ClipError> get() = 0;
};

// A desktop without one: every call is `why`.
class NoClipboard final : public Clipboard {
 public:
  explicit NoClipboard(ClipError why = ClipError::unsupported) : why_(why) {}
  std::expected<void, ClipError> set(std::string_view) override { return std::unexpected(why_); }
  std::expected<std::string, ClipError> get() override { return std::unexpected(why_); }

 private:
  ClipError why_;
};

// The clipboard through two command-line tools: `set` reads the text on its
// standard input and leaves a child of its own serving it (xclip, xsel,
// wl-copy all do), `get` writes the text on its standard output and fails
// when there is none. Each run is held to its limit; a set counts once
// `get` reads the text back, since the serving child takes the selection
// only after the tool itself has exited.
struct ClipTool {
  std::string program;  // an absolute path
  std::vector<std::string> args;
};
class ToolClipboard final : public Clipboard {
 public:
  ToolClipboard(ClipTool set, ClipTool get) : set_(std::move(set)), get_(std::move(get)) {}
  std::expected<void, ClipError> set(std::string_view text) override;
  std::expected<std::string, ClipError> get() override;

  static constexpr std::chrono::milliseconds runLimit{2000};
  // How long a set waits for its text to be served.
  static constexpr std::chrono::milliseconds takeLimit{1000};

 private:
  ClipTool set_, get_;
};

// The clipboard every record uses: the one installed, else NoClipboard.
// Installed only before the server starts, or by tests; nullptr goes back
// to none.
Clipboard& clipboard();
void setClipboard(std::unique_ptr<Clipboard> board);

}  // namespace kovi
