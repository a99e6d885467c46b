#pragma once
// Pointer and keyboard through xdotool; "[sim]" lines in view-only mode.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kovi {

extern const std::map<std::string, std::string> keyNames;

void inputInit();
void xd(const std::vector<std::string>& args);
std::pair<int64_t, int64_t> mousePos();
void inputMove(int64_t dx, int64_t dy);
void inputClickAt(int64_t x, int64_t y);
void inputClick(const std::string& button, bool isDouble);
void inputScroll(int64_t n);
void inputKey(const std::string& name);
void inputHotkey(const std::vector<std::string>& names);
void inputType(const std::string& text);
std::string xKey(const std::string& name);

}  // namespace kovi
