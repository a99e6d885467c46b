#pragma once
// The remembered phones' file on disk: read only when it is a regular file
// of this user's, unreadable to others, and whole; written atomically (a
// temporary file beside it, flushed, then renamed over it), mode 0600,
// never through a link. A file that fails is set aside, not trusted in part.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/phone_file.hpp"

namespace kovi {

// "$XDG_STATE_HOME/kovi/devices.json", else "$HOME/.local/state/kovi/devices.json";
// nothing when neither names an absolute folder.
std::optional<std::string> phonesFilePath(const char* xdgStateHome, const char* home);

class PhonesFile {
 public:
  PhonesFile(std::string path, std::uint32_t uid);

  const std::string& path() const { return path_; }

  // The phones in the file; none when there is no file. A file that is not
  // ours, not private, not a regular file (a link too) or damaged is renamed
  // to "<path>.set-aside" with one "[warn]" line, and gives none.
  std::vector<RememberedPhone> load();

  // Replaces the file with `phones`, making its folder (0700) when missing.
  bool save(const std::vector<RememberedPhone>& phones);

  // Removes the file; true when none is left.
  bool remove();

 private:
  void setAside(const std::string& why);

  std::string path_;
  std::uint32_t uid_;
};

}  // namespace kovi
