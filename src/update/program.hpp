#pragma once
// The program file and the processes the update starts from it.
#include <sys/types.h>

#include <expected>
#include <utility>
#include <string>
#include <vector>

namespace kovi {

// The running program's file, links resolved ("/proc/self/exe").
std::expected<std::string, std::string> programPath();

// The previous program file, `<program>.old`, is made by an installation
// and removed by the clean-up after one. Once an installation has begun to
// replace the program, the clean-up of this process leaves it alone: the
// supervisor runs from it (a supervisor whose file went gives up at once)
// and a rollback needs it.
void beginReplacingProgram();
enum class Removal { removed, failed, installing };
// Removes `old` unless an installation has begun.
Removal removePreviousProgram(const std::string& old);

// A started program that shares this process's standard streams,
// environment and working directory.
class Child {
 public:
  // `extraEnv` ("NAME=value") is added to, or replaces in, the environment
  // it gets; this process's own environment stays as it is. `inherit[i]`
  // becomes its descriptor 3 + i; no other descriptor but the standard
  // streams goes along.
  static std::expected<Child, std::string> start(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::vector<std::string>& extraEnv = {},
                                                 const std::vector<int>& inherit = {});
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&&) = delete;
  // A child not released is killed and waited for.
  ~Child() { kill(); }
  void kill();
  // True once it has ended (it is then reaped).
  bool exited();
  // Lets it run on after this handle (and this process) is gone.
  void release() { pid_ = -1; }

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace kovi
