// The entry's choice of run mode.
#include "service/service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovi {
namespace {

// Feeds whole command lines to supervisorMode, which returns a pid and version only when the exact
// flag comes right after the program name with at least two values behind it. A sign is accepted,
// so "+12" gives 12 and "-7" gives -7, but malformed text such as "12x" gives 0, not 12, and still
// selects the mode.
TEST(SupervisorMode, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    bool supervise;
    int64_t pid;
    const char* version;
  };
  const Case cases[] = {
      {{"kovi"}, false, 0, ""},
      {{"kovi", "--kovi-supervise"}, false, 0, ""},
      {{"kovi", "--kovi-supervise", "12"}, false, 0, ""},
      {{"kovi", "--KOVI-SUPERVISE", "12", "1.11"}, false, 0, ""},
      {{"kovi", "x", "--kovi-supervise", "12", "1.11"}, false, 0, ""},
      {{"kovi", "--kovi-supervise", "12", "1.11"}, true, 12, "1.11"},
      {{"kovi", "--kovi-supervise", "+12", "1.11"}, true, 12, "1.11"},
      {{"kovi", "--kovi-supervise", "-7", "v"}, true, -7, "v"},
      {{"kovi", "--kovi-supervise", "abc", "1.11"}, true, 0, "1.11"},
      {{"kovi", "--kovi-supervise", "12x", "1.11"}, true, 0, "1.11"},
      {{"kovi", "--kovi-supervise", "+-1", "1.11"}, true, 0, "1.11"},
      {{"kovi", "--kovi-supervise", "", "", "extra", "more"}, true, 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    // The pointers borrow from c.args, which outlives the call.
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    auto got = supervisorMode(argv);
    ASSERT_EQ(got.has_value(), c.supervise) << c.args.size();
    if (got) {
      EXPECT_EQ(got->pid, c.pid);
      EXPECT_EQ(got->version, c.version);
    }
  }
}

}  // namespace
}  // namespace kovi
