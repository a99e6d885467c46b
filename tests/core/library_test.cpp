#include "core/library.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern "C" int kovi_test_never_defined(void);

namespace kovi {
namespace {

constexpr LibraryPackage absentLibrary{"libkovi-absent.so.7", "libkovi-absent7", "kovi-absent-libs", "kovi-absent"};

#define KOVI_TEST_LIBC(F) F(getpid) F(getppid)
struct Libc {
  static constexpr LibraryPackage package{"libc.so.6", "libc6", "glibc", "glibc"};
  KOVI_LIBRARY_TABLE(KOVI_TEST_LIBC)
};
#define KOVI_TEST_OLD_LIBC(F) F(getpid) F(kovi_test_never_defined)
struct OldLibc {
  static constexpr LibraryPackage package{"libc.so.6", "libc6", "glibc", "glibc"};
  KOVI_LIBRARY_TABLE(KOVI_TEST_OLD_LIBC)
};
#define KOVI_TEST_ABSENT(F) F(getpid)
struct Absent {
  static constexpr LibraryPackage package = absentLibrary;
  KOVI_LIBRARY_TABLE(KOVI_TEST_ABSENT)
};

TEST(Library, NotInstalledNamesEachFileAndOneInstallLinePerDistribution) {
  constexpr LibraryPackage x11{"libX11.so.6", "libx11-6", "libX11", "libx11"};
  constexpr LibraryPackage xext{"libXext.so.6", "libxext6", "libXext", "libxext"};
  constexpr LibraryPackage xfixes{"libXfixes.so.3", "libxfixes3", "libXfixes", "libxfixes"};
  struct Case {
    std::vector<LibraryPackage> packages;
    std::string text;
  } cases[] = {
      {{x11}, "libX11.so.6 is not installed (Debian and Ubuntu: libx11-6, Fedora: libX11, Arch: libx11)"},
      {{x11, xext},
       "libX11.so.6 and libXext.so.6 are not installed (Debian and Ubuntu: libx11-6 libxext6, Fedora: libX11 "
       "libXext, Arch: libx11 libxext)"},
      {{x11, xext, xfixes},
       "libX11.so.6, libXext.so.6 and libXfixes.so.3 are not installed (Debian and Ubuntu: libx11-6 libxext6 "
       "libxfixes3, Fedora: libX11 libXext libXfixes, Arch: libx11 libxext libxfixes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(notInstalledText(c.packages), c.text);
}

TEST(Library, TableCallsIntoTheLibrary) {
  LibraryTable<Libc> libc;
  ASSERT_TRUE(libc.ok()) << libc.error().text;
  EXPECT_EQ(libc.fn().getpid(), ::getpid());
  EXPECT_EQ(libc.fn().getppid(), ::getppid());
}

TEST(Library, WhatCannotBeUsedAndWhy) {
  LibraryTable<Absent> absent;
  EXPECT_FALSE(absent.ok());
  EXPECT_TRUE(absent.error().absent);
  EXPECT_EQ(absent.error().text, notInstalledText({&absentLibrary, 1}));
  EXPECT_EQ(absent.fn().getpid, nullptr);

  // A library without one of the table's names is not used at all.
  LibraryTable<OldLibc> old;
  EXPECT_FALSE(old.ok());
  EXPECT_FALSE(old.error().absent);
  EXPECT_EQ(old.error().text, "libc.so.6 is too old, it lacks kovi_test_never_defined");
  EXPECT_EQ(old.fn().getpid, nullptr);

  // A file that is there but does not load is not called missing.
  auto junk = std::filesystem::temp_directory_path() / ("kovi-junk-" + std::to_string(::getpid()) + ".so");
  std::ofstream(junk) << "not a library";
  const std::string path = junk.string();
  auto broken = SharedLibrary::open({path.c_str(), "a", "b", "c"});
  std::filesystem::remove(junk);
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().absent);
  EXPECT_EQ(broken.error().text.rfind(path + " cannot be loaded (", 0), 0u) << broken.error().text;
}

TEST(Library, ProblemsOfSeveralLibrariesInOneLine) {
  constexpr LibraryPackage x11{"libX11.so.6", "libx11-6", "libX11", "libx11"};
  constexpr LibraryPackage xext{"libXext.so.6", "libxext6", "libXext", "libxext"};
  constexpr LibraryPackage xfixes{"libXfixes.so.3", "libxfixes3", "libXfixes", "libxfixes"};
  const LibraryError fine, missing{"unused", true}, old{"libXext.so.6 is too old, it lacks XShmAttach", false};
  const LibraryPackage packages[] = {x11, xext, xfixes};
  struct Case {
    std::vector<const LibraryError*> errors;
    std::string text;
  } cases[] = {
      {{&fine, &fine, &fine}, ""},
      {{&missing, &fine, &missing},
       "libX11.so.6 and libXfixes.so.3 are not installed (Debian and Ubuntu: libx11-6 libxfixes3, Fedora: libX11 "
       "libXfixes, Arch: libx11 libxfixes)"},
      {{&fine, &old, &missing},
       "libXfixes.so.3 is not installed (Debian and Ubuntu: libxfixes3, Fedora: libXfixes, Arch: libxfixes); "
       "libXext.so.6 is too old, it lacks XShmAttach"},
  };
  for (const auto& c : cases) EXPECT_EQ(librariesProblem(c.errors, packages), c.text);
  EXPECT_EQ(librariesProblem<Libc>(), "");
  EXPECT_EQ((librariesProblem<Libc, Absent>()), notInstalledText({&absentLibrary, 1}));
}

}  // namespace
}  // namespace kovi
