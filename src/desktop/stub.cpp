// Placeholder until the desktop effects land.
#include "desktop/input_linux.hpp"
#include "desktop/open.hpp"
#include "desktop/process.hpp"
namespace kovi {
// Empty tables, so any lookup by key misses and the code asking must cope with that.
const std::map<std::string, std::string> keyNames;
const std::map<std::string, std::string> searchURLs;
const std::map<std::string, std::string> siteHomes;
void inputInit() {}
void xd(const std::vector<std::string>&) {}
// The origin is reported wherever the pointer is, so the result says nothing about its position.
std::pair<int64_t, int64_t> mousePos() { return {0, 0}; }
void inputMove(int64_t, int64_t) {}
void inputClickAt(int64_t, int64_t) {}
void inputClick(const std::string&, bool) {}
void inputScroll(int64_t) {}
void inputKey(const std::string&) {}
void inputHotkey(const std::vector<std::string>&) {}
void inputType(const std::string&) {}
// Returned unchanged, so WlrInput::hotkey looks up a keysym under the caller's spelling.
std::string xKey(const std::string& name) { return name; }
void openBrowser(const std::string&) {}
void doSearch(const std::string&, const std::string&) {}
void doOpenURL(const std::string&) {}
}  // namespace kovi
