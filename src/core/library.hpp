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
#include <span>
#include <string>
#include <vector>

namespace kovi {

// A library by its file name, with the package that installs it on the
// distributions people run.
struct LibraryPackage {
  const char* file;    // "libX11.so.6"
  const char* debian;  // Debian and Ubuntu
  const char* fedora;
  const char* arch;
};

// "libX11.so.6 is not installed (Debian and Ubuntu: libx11-6, Fedora:
// libX11, Arch: libx11)"; for several, "libX11.so.6 and libXext.so.6 are not
// installed (Debian and Ubuntu: libx11-6 libxext6, …)", one install line per
// distribution.
std::string notInstalledText(std::span<const LibraryPackage> packages);

// Why a library cannot be used, in the banner's words.
struct LibraryError {
  std::string text;
  bool absent = false;  // no such file, rather than one that does not load
};

// An open library, closed with its last owner.
class SharedLibrary {
 public:
  static std::expected<SharedLibrary, LibraryError> open(const LibraryPackage& package);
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

// `Table`'s functions from its library: no error when the library opened and
// holds every one of them, else a table of nothing.
template <class Table>
class LibraryTable {
 public:
  LibraryTable() {
    auto lib = SharedLibrary::open(Table::package);
    if (!lib) {
      error_ = std::move(lib.error());
      return;
    }
    if (const char* lacking = fn_.bindFrom(*lib)) {
      error_.text = std::string(Table::package.file) + " is too old, it lacks " + lacking;
      fn_ = Table{};
      return;
    }
    lib_.emplace(std::move(*lib));
  }
  bool ok() const { return error_.text.empty(); }
  const LibraryError& error() const { return error_; }
  const Table& fn() const { return fn_; }

 private:
  std::optional<SharedLibrary> lib_;
  Table fn_{};
  LibraryError error_;
};

// The process's table of `Table`, opened on first use and kept open until
// the process ends: a backend's threads may still be inside the library
// while exit runs the static destructors.
template <class Table>
const LibraryTable<Table>& libraryTable() {
  static const auto* table = new LibraryTable<Table>();
  return *table;
}

// What is wrong with those of `errors` that are set: the absent libraries
// (`packages`, in the same order) in one phrase, then the others' texts,
// joined by "; "; empty when none is.
std::string librariesProblem(std::span<const LibraryError* const> errors, std::span<const LibraryPackage> packages);

// The same for the process's tables of `Tables`, opening them.
template <class... Tables>
std::string librariesProblem() {
  const LibraryError* errors[] = {&libraryTable<Tables>().error()...};
  const LibraryPackage packages[] = {Tables::package...};
  return librariesProblem(errors, packages);
}

}  // namespace kovi

#define KOVI_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define KOVI_LIBRARY_BIND(name) \
  if (!lib.bind(#name, name)) return #name;
// The members of a table and the binding that fills them, which returns the
// first name the library lacks.
#define KOVI_LIBRARY_TABLE(list)                                                       \
  list(KOVI_LIBRARY_MEMBER) const char* bindFrom(const ::kovi::SharedLibrary& lib) { \
    list(KOVI_LIBRARY_BIND) return nullptr;                                            \
  }
#define KOVI_FROM(table, name) (::kovi::libraryTable<table>().fn().name)
