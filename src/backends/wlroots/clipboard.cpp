/*
 * Chooses the clipboard for a wlroots session: wl-copy and wl-paste when data control is offered
 * and both are found, otherwise a NoClipboard that carries the reason.
 */
#include "backends/wlroots/clipboard.hpp"

#include "core/process.hpp"

namespace kovi {

std::unique_ptr<Clipboard> wlrClipboard(bool dataControl, std::string_view searchPath) {
  if (!dataControl) return std::make_unique<NoClipboard>(ClipError::unsupported);
  std::string copy = findOnPath("wl-copy", searchPath), paste = findOnPath("wl-paste", searchPath);
  if (copy.empty() || paste.empty()) return std::make_unique<NoClipboard>(ClipError::missingTool);
  // Without --no-newline, wl-paste would append a newline to the text.
  return std::make_unique<ToolClipboard>(ClipTool{copy, {"--type", "text/plain;charset=utf-8"}},
                                         ClipTool{paste, {"--no-newline", "--type", "text/plain;charset=utf-8"}});
}

}  // namespace kovi
