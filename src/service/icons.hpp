#pragma once
// The home-screen icon in every form a phone asks for, and the web manifest
// that names them: drawn once from the page's logo, served without a token
// (a phone fetches them on its own, outside the page).
#include <string>

namespace kovi {

extern const char* const webManifest;
extern const char* const iconSVG;

// The logo on the page's background, `size` pixels square, as PNG; empty
// when encoding failed.
const std::string& iconPNG(int size);
// A 32-pixel icon in an ICO file holding one PNG.
const std::string& faviconICO();

}  // namespace kovi
