// The program files and processes of an update: the clean-up and an
// installation of this process never race for the previous program file,
// and the supervisor's command line reads back as it was built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "update/program.hpp"
#include "update/supervisor.hpp"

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

TEST(SupervisorCommand, TheInstallationsCommandLineReadsBackInSupervisorMode) {
  for (const auto& [pid, version] : {std::pair<int64_t, std::string>{4242, "1.11"}, {1, "2.0.0.1"}}) {
    std::vector<std::string> args = supervisorArgs(pid, version);
    args.insert(args.begin(), "/opt/kovi/kovi.old");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    auto got = parseSupervisorArgs(argv);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->pid, pid);
    EXPECT_EQ(got->version, version);
  }
}

}  // namespace
}  // namespace kovi
