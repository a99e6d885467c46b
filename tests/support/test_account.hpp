#pragma once
// The unprivileged account `kovitest` that the desktop tests run their
// compositors and clients as (sway refuses root; dbus-daemon needs an
// account in the password database), each test in a private runtime
// directory of its own.
#include <sys/types.h>

#include <string>
#include <vector>

#include "kovi_process.hpp"

namespace kovi::test {

struct TestAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string dir;  // mode 0700, owned by the account; the caller removes it
};

// The account and a fresh directory /tmp/<prefix>-XXXXXX for it; an empty
// `dir` when the account is missing (scripts/setup-tests creates it) or the
// directory could not be made its own.
TestAccount openTestAccount(const std::string& prefix);

// `argv` run as the account, with HOME and XDG_RUNTIME_DIR its directory
// and `env` on top. The program is copied into the directory first, as the
// account may not reach the build tree.
ProcessOptions asTestAccount(const TestAccount& account, const std::vector<std::string>& argv,
                             const std::map<std::string, std::optional<std::string>>& env);

}  // namespace kovi::test
