#include "core/library.hpp"

#include <dlfcn.h>

#include <string_view>

namespace kovi {

std::string packagesText(const LibraryPackage& package) {
  return std::string("(Debian and Ubuntu: ") + package.debian + ", Fedora: " + package.fedora +
         ", Arch: " + package.arch + ")";
}

std::string notInstalledText(const LibraryPackage& package) {
  return std::string(package.file) + " is not installed " + packagesText(package);
}

std::expected<SharedLibrary, std::string> SharedLibrary::open(const LibraryPackage& package) {
  // RTLD_LOCAL: the names stay in the library's own scope, so two versions
  // of a name never meet; RTLD_NOW: a library missing one of its own needs
  // fails here, not at its first call.
  void* handle = ::dlopen(package.file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // The file is there but one of its own libraries is not, or it is
    // broken: dlerror names which.
    const char* why = ::dlerror();
    std::string absent = std::string(package.file) + ": cannot open shared object file";
    if (why && std::string_view(why).find(absent) == std::string_view::npos)
      return std::unexpected(std::string(package.file) + " cannot be loaded (" + why + ") " + packagesText(package));
    return std::unexpected(notInstalledText(package));
  }
  return SharedLibrary(handle);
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
