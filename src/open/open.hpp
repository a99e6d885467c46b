#pragma once
// Opening addresses and site searches in the desktop's browser via xdg-open.
#include <map>
#include <string>
#include <string_view>

namespace kovi {

extern const std::map<std::string, std::string> searchURLs;
extern const std::map<std::string, std::string> siteHomes;

void openBrowser(const std::string& address);
void doSearch(const std::string& site, const std::string& text);
void doOpenURL(const std::string& address);

// Query-component escaping: unreserved bytes kept, space as "+", the rest %XX.
std::string queryEscape(std::string_view text);
// `text` without leading and trailing Unicode white space (UTF-8).
std::string_view trimSpace(std::string_view text);

}  // namespace kovi
