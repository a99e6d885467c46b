// Run as "<program>.old --kovi-supervise <pid> <version>", as an older
// version's installation starts its supervisor: starts "<program>" with
// the environment it was given (where the previous version's supervisor
// passes the token on; older ones leave it in a file) and stays its parent
// until it ends.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

int main() {
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 4) return 2;
  std::string base(exe, static_cast<size_t>(n) - 4);  // without ".old"
  pid_t pid = ::fork();
  if (pid == 0) {
    char* argv[] = {base.data(), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}
