#pragma once
// Opening addresses and site searches in the desktop's browser via xdg-open.
#include <map>
#include <string>

namespace kovi {

extern const std::map<std::string, std::string> searchURLs;
extern const std::map<std::string, std::string> siteHomes;

void openBrowser(const std::string& address);
void doSearch(const std::string& site, const std::string& text);
void doOpenURL(const std::string& address);

}  // namespace kovi
