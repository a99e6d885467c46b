#include "open/open.hpp"

#include <chrono>
#include <mutex>
#include <optional>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/process.hpp"

namespace kovi {

const std::map<std::string, std::string> searchURLs = {
    {"youtube", "https://www.youtube.com/results?search_query=%s"},
    {"netflix", "https://www.netflix.com/search?q=%s"},
    {"spotify", "https://open.spotify.com/search/%s"},
    {"google", "https://www.google.com/search?q=%s"},
};

const std::map<std::string, std::string> siteHomes = {
    {"youtube", "https://www.youtube.com"},
    {"netflix", "https://www.netflix.com"},
    {"spotify", "https://open.spotify.com"},
};

namespace {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The xdg-open runs under way. A burst from the phone must not start a
// browser's worth of processes each: a few at once, the rest refused. Most
// runs hand the address to a running browser and end within a second; one
// that started the browser itself may live as long as the browser, so a run
// stops counting after `hold`.
class OpenRuns {
 public:
  static constexpr size_t most = 4;
  static constexpr std::chrono::seconds hold{10};

  std::optional<uint64_t> take() {
    std::lock_guard lock(mu_);
    auto now = std::chrono::steady_clock::now();
    std::erase_if(runs_, [&](const auto& run) { return now - run.second >= hold; });
    if (runs_.size() >= most) return std::nullopt;
    runs_.emplace(next_, now);
    return next_++;
  }
  void end(uint64_t id) {
    std::lock_guard lock(mu_);
    runs_.erase(id);
  }

 private:
  std::mutex mu_;
  uint64_t next_ = 1;
  std::map<uint64_t, std::chrono::steady_clock::time_point> runs_;
};

OpenRuns openRuns;

}  // namespace

std::string_view trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    // An invalid byte decodes as U+FFFD, not a space.
    Utf8Char c = decodeUtf8(text, begin);
    if (!isUnicodeSpace(c.value)) break;
    begin += c.length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    Utf8Char c = decodeUtf8(text, start);
    if (start + c.length != end || !isUnicodeSpace(c.value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string queryEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void openBrowser(const std::string& address) {
  auto run = openRuns.take();
  if (!run) {
    logLine("[warn] buka URL gagal: " + escapeControls(address) + ": too many at once");
    return;
  }
  // Looked up on PATH at every call; the runner reaps the child when it ends.
  auto started = processRunner().start("xdg-open", {address}, [id = *run] { openRuns.end(id); });
  if (!started) {
    openRuns.end(*run);
    logLine("[warn] buka URL gagal: " + escapeControls(started.error()));
    return;
  }
  logLine("[ok] open " + escapeControls(address));
}

void doSearch(const std::string& site, const std::string& text) {
  std::string_view q = trimSpace(text);
  if (auto home = siteHomes.find(site); home != siteHomes.end() && q.empty()) {
    openBrowser(home->second);
    return;
  }
  auto fmt = searchURLs.find(site);
  if (fmt == searchURLs.end()) fmt = searchURLs.find("google");
  std::string address = fmt->second;
  address.replace(address.find("%s"), 2, queryEscape(q));
  openBrowser(address);
}

void doOpenURL(const std::string& address) {
  if (address.empty()) return;
  // xdg-open reads "--manual" or "--help" as its own option, and it has no
  // "--" to end them. The page never sends such an address.
  if (address.starts_with('-')) {
    logLine("[warn] buka URL gagal: " + escapeControls(address) + ": not an address");
    return;
  }
  openBrowser(address);
}

}  // namespace kovi
