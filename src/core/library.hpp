#pragma once
// Libraries a backend needs are opened when its probe runs, not by the
// loader at start: a laptop that lacks one still starts the program, and only
// the path that needs it is absent, with the banner saying which package
// brings it. Each library has one table of the functions taken from it,
// listed once:
//
//   #define KOVI_XLIB(F) F(XOpenDisplay) F(XCloseDisplay)
//   struct Xlib {
//     static constexpr LibraryPackage package{"libX11.so.6", "libx11-6", "libX11", "libx11"};
//     KOVI_LIBRARY_TABLE(KOVI_XLIB)
//   };
//   #define XOpenDisplay KOVI_FROM(Xlib, XOpenDisplay)
//
// The names then call through the table wherever the header that defines
// them is included; the build links none of these libraries, so a call that
// bypasses its table does not link.
#include <expected>
#include <optional>
#include <string>

namespace kovi {

// A library by its file name, with the package that installs it on the
// distributions people run.
struct LibraryPackage {
  const char* file;    // "libX11.so.6"
  const char* debian;  // Debian and Ubuntu
  const char* fedora;
  const char* arch;
};

// "(Debian and Ubuntu: libx11-6, Fedora: libX11, Arch: libx11)".
std::string packagesText(const LibraryPackage& package);
// "libX11.so.6 is not installed (Debian and Ubuntu: libx11-6, …)".
std::string notInstalledText(const LibraryPackage& package);

// An open library, closed with its last owner.
class SharedLibrary {
 public:
  // The library, or why it cannot be used (the banner's words).
  static std::expected<SharedLibrary, std::string> open(const LibraryPackage& package);
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  void* symbol(const char* name) const;
  template <typename Fn>
  bool bind(const char* name, Fn& out) const {
    out = reinterpret_cast<Fn>(symbol(name));
    return out != nullptr;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// A table of `Table`'s functions from its library: empty `error()` when the
// library opened and holds every one of them.
template <class Table>
class LibraryTable {
 public:
  LibraryTable() {
    auto lib = SharedLibrary::open(Table::package);
    if (!lib) {
      error_ = lib.error();
      return;
    }
    if (const char* absent = fn_.bindFrom(*lib)) {
      error_ = std::string(Table::package.file) + " is too old, it lacks " + absent + " " +
               packagesText(Table::package);
      fn_ = Table{};
      return;
    }
    lib_.emplace(std::move(*lib));
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const Table& fn() const { return fn_; }

 private:
  std::optional<SharedLibrary> lib_;
  Table fn_{};
  std::string error_;
};

// The process's table of `Table`, opened on first use and kept open until
// the process ends: a backend's threads may still be inside the library
// while exit runs the static destructors.
template <class Table>
const LibraryTable<Table>& libraryTable() {
  static const auto* table = new LibraryTable<Table>();
  return *table;
}

}  // namespace kovi

#define KOVI_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define KOVI_LIBRARY_BIND(name) \
  if (!lib.bind(#name, name)) return #name;
// The members of a table and the binding that fills them; returns the first
// name the library lacks.
#define KOVI_LIBRARY_TABLE(list)                                    \
  list(KOVI_LIBRARY_MEMBER) const char* bindFrom(const ::kovi::SharedLibrary& lib) { \
    list(KOVI_LIBRARY_BIND) return nullptr;                         \
  }
#define KOVI_FROM(table, name) (::kovi::libraryTable<table>().fn().name)
