/*
 * Lets tests run programs as an unprivileged account. openTestAccount() looks the account up and
 * makes a directory that belongs to it; asTestAccount() copies a program there and describes its
 * launch, with that directory as home and runtime directory.
 */
#include "test_account.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kovi::test {
namespace fs = std::filesystem;

TestAccount openTestAccount(const std::string& prefix) {
  TestAccount a;
  const passwd* pw = ::getpwnam("kovitest");
  if (!pw) return a;
  a.uid = pw->pw_uid;
  a.gid = pw->pw_gid;
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return a;
  // A runtime directory must belong to the account and be private to it.
  if (::chown(tmpl.c_str(), a.uid, a.gid) != 0 || ::chmod(tmpl.c_str(), 0700) != 0) {
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return a;
  }
  a.dir = tmpl;
  return a;
}

ProcessOptions asTestAccount(const TestAccount& account, const std::vector<std::string>& argv,
                             const std::map<std::string, std::optional<std::string>>& env) {
  ProcessOptions o;
  fs::path from = argv.at(0);
  std::string copy = account.dir + "/" + from.filename().string();
  std::error_code ec;
  // Copies are found by file name alone and reused, so a program that is still running is not
  // written over.
  if (!fs::exists(copy, ec)) {
    fs::copy_file(from, copy, fs::copy_options::overwrite_existing, ec);
    ::chmod(copy.c_str(), 0755);
  }
  o.program = copy;
  o.args.assign(argv.begin() + 1, argv.end());
  o.uid = account.uid;
  o.env = env;
  // Set after `env` is taken over, so these two win over entries of the same name.
  o.env["HOME"] = account.dir;
  o.env["XDG_RUNTIME_DIR"] = account.dir;
  return o;
}

}  // namespace kovi::test
