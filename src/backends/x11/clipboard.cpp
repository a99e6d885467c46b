#include "backends/x11/clipboard.hpp"

#include "core/process.hpp"

namespace kovi {

std::unique_ptr<Clipboard> x11Clipboard(std::string_view searchPath) {
  if (std::string xclip = findOnPath("xclip", searchPath); !xclip.empty())
    return std::make_unique<ToolClipboard>(ClipTool{xclip, {"-selection", "clipboard", "-in"}},
                                           ClipTool{xclip, {"-selection", "clipboard", "-out", "-target", "UTF8_STRING"}});
  if (std::string xsel = findOnPath("xsel", searchPath); !xsel.empty())
    return std::make_unique<ToolClipboard>(ClipTool{xsel, {"--clipboard", "--input"}},
                                           ClipTool{xsel, {"--clipboard", "--output"}});
  return std::make_unique<NoClipboard>(ClipError::missingTool);
}

}  // namespace kovi
