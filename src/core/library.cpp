#include "core/library.hpp"

#include <dlfcn.h>

#include <string_view>

namespace kovi {

std::string notInstalledText(std::span<const LibraryPackage> packages) {
  std::string files, debian, fedora, arch;
  for (size_t i = 0; i < packages.size(); ++i) {
    std::string sep = i == 0 ? "" : " ";
    files += (i == 0 ? "" : i + 1 == packages.size() ? " and " : ", ") + std::string(packages[i].file);
    debian += sep + packages[i].debian;
    fedora += sep + packages[i].fedora;
    arch += sep + packages[i].arch;
  }
  return files + (packages.size() == 1 ? " is" : " are") + " not installed (Debian and Ubuntu: " + debian +
         ", Fedora: " + fedora + ", Arch: " + arch + ")";
}

std::string librariesProblem(std::span<const LibraryError* const> errors, std::span<const LibraryPackage> packages) {
  std::vector<LibraryPackage> absent;
  std::string others;
  for (size_t i = 0; i < errors.size() && i < packages.size(); ++i) {
    if (errors[i]->absent)
      absent.push_back(packages[i]);
    else if (!errors[i]->text.empty())
      others += (others.empty() ? "" : "; ") + errors[i]->text;
  }
  std::string out = absent.empty() ? "" : notInstalledText(absent);
  if (!others.empty()) out += (out.empty() ? "" : "; ") + others;
  return out;
}

std::expected<SharedLibrary, LibraryError> SharedLibrary::open(const LibraryPackage& package) {
  // RTLD_LOCAL: the names stay in the library's own scope, so two versions
  // of a name never meet; RTLD_NOW: a library missing one of its own needs
  // fails here, not at its first call.
  if (void* handle = ::dlopen(package.file, RTLD_NOW | RTLD_LOCAL)) return SharedLibrary(handle);
  // The file is there but one of its own libraries is not, or it is broken:
  // dlerror says which.
  const char* why = ::dlerror();
  std::string absent = std::string(package.file) + ": cannot open shared object file";
  if (why && std::string_view(why).find(absent) != 0)
    return std::unexpected(LibraryError{std::string(package.file) + " cannot be loaded (" + why + ")", false});
  return std::unexpected(LibraryError{notInstalledText({&package, 1}), true});
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace kovi
