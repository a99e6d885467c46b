// The clean-up after an update and an installation of this process never
// race for the previous program file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "update/program.hpp"

namespace kovi {
namespace {

namespace fs = std::filesystem;

TEST(PreviousProgram, RemovedUntilThisProcessBeginsAnInstallation) {
  fs::path dir = fs::temp_directory_path() / ("kovi-previous-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string old = (dir / "kovi.old").string();
  std::ofstream(old) << "previous";
  EXPECT_EQ(removePreviousProgram(old), Removal::removed);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(removePreviousProgram(old), Removal::failed);  // nothing there: the clean-up tries again

  // The installation's own `.old`, which its supervisor runs from.
  beginReplacingProgram();
  std::ofstream(old) << "previous";
  EXPECT_EQ(removePreviousProgram(old), Removal::installing);
  EXPECT_TRUE(fs::exists(old));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kovi
