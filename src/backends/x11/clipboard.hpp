#pragma once
// The X11 desktop's CLIPBOARD through xclip, else xsel.
//
// Both keep a child of their own owning the selection after they exit,
// answering TARGETS and UTF8_STRING (and INCR for long texts) until another
// client takes it, so the text stays the desktop's when this program stops,
// as a text copied in any application does, and no event loop here has to
// keep a window alive.
#include <memory>
#include <string_view>

#include "desktop/clipboard.hpp"

namespace kovi {

// The tools found in `searchPath`; a clipboard that says missingTool
// without either.
std::unique_ptr<Clipboard> x11Clipboard(std::string_view searchPath);

}  // namespace kovi
