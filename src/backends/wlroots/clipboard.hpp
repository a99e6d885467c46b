#pragma once
// A wlroots compositor's clipboard through wl-copy and wl-paste
// (wl-clipboard), which speak its data-control protocol; wl-copy leaves a
// child serving the text until another client sets the selection.
#include <memory>
#include <string_view>

#include "desktop/clipboard.hpp"

namespace kovi {

// `dataControl`: the compositor offers a data-control manager. Without it
// the tools would need a focused window of their own, so the clipboard is
// unsupported; without the tools, missingTool.
std::unique_ptr<Clipboard> wlrClipboard(bool dataControl, std::string_view searchPath);

}  // namespace kovi
