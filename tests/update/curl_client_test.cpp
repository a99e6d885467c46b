// The libcurl client against a file server on loopback: redirects are
// followed only to https addresses. A test cannot serve real https here, so
// the refusal is shown on redirects to http and to other schemes; an https
// address starting over plain http is refused by the same setting.
#include <gtest/gtest.h>

#include <set>

#include "file_server.hpp"
#include "update/http_client.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;

struct Fetched {
  HttpResult result;
  long status = 0;
  std::string body;
};

Fetched fetch(const std::string& url, const HttpLimits& limits = {.total = 10s}) {
  Fetched f;
  f.result = httpClient().get(
      url, limits,
      [&](const HttpHead& head) {
        f.status = head.status;
        return true;
      },
      [&](std::string_view chunk) {
        f.body.append(chunk);
        return true;
      });
  return f;
}

TEST(CurlClient, FollowsNoRedirectAwayFromHttps) {
  test::FileServer server;
  server.set("/target", {.body = "the file"});
  Fetched direct = fetch(server.url("/target"));
  ASSERT_EQ(direct.result.end, HttpResult::End::complete) << direct.result.error;
  EXPECT_EQ(direct.body, "the file");

  struct Case {
    const char* name;
    int status;
    std::string location;
  };
  const Case cases[] = {
      {"302 to http", 302, server.url("/target")},
      {"301 to http", 301, server.url("/target")},
      {"307 to http", 307, server.url("/target")},
      {"relative, staying on http", 302, "/target"},
      {"to ftp", 302, "ftp://127.0.0.1:1/target"},
      {"to file", 302, "file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set("/moved", {.status = c.status, .body = "moved", .location = c.location});
    int before = server.requested("/target");
    Fetched f = fetch(server.url("/moved"));
    EXPECT_EQ(f.result.end, HttpResult::End::failed);
    EXPECT_FALSE(f.result.error.empty());
    EXPECT_NE(f.body, "the file");
    EXPECT_EQ(server.requested("/target"), before);
  }
}

// The low-speed cut-off on a real transfer, with a window of 1 s where the
// program's is 20 s: each stalled case ends within a few seconds.
TEST(CurlClient, StallsEndTheTransferAndSlowProgressDoesNot) {
  test::FileServer server;
  const std::string body(40000, 'b');
  const HttpLimits floor{.total = 30s, .stallAfter = 1s, .floorBytesPerSecond = 1000};
  struct Case {
    const char* name;
    test::Reply reply;
    HttpLimits limits;
    HttpResult::End end;
    bool stalled;
    bool headSeen;
    size_t got;
  };
  const Case cases[] = {
      {"silent before the head", {.body = body, .delay = 1h}, floor, HttpResult::End::failed, true, false, 0},
      {"silent midway", {.body = body, .holdAfter = 3000}, floor, HttpResult::End::failed, true, true, 3000},
      {"a trickle under the floor", {.body = body.substr(0, 400), .spread = 8s}, floor, HttpResult::End::failed,
       true, true, 0},
      {"slow but above the floor", {.body = body, .spread = 2s}, floor, HttpResult::End::complete, false, true,
       body.size()},
      // Without a floor only the whole-exchange limit ends it, and that is no stall.
      {"silent midway, no floor", {.body = body, .holdAfter = 3000}, {.total = 1500ms}, HttpResult::End::failed,
       false, true, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set("/file", c.reply);
    auto started = std::chrono::steady_clock::now();
    Fetched f = fetch(server.url("/file"), c.limits);
    EXPECT_EQ(f.result.end, c.end) << f.result.error;
    EXPECT_EQ(f.result.stalled, c.stalled);
    EXPECT_EQ(f.result.headSeen, c.headSeen);
    if (c.got > 0) EXPECT_EQ(f.body.size(), c.got);
    else EXPECT_LT(f.body.size(), 400u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  }
}

// Each distribution's own layout, with libcurl's default from a Debian
// build (the one the program file may have been made with) or none.
TEST(CaBundle, FoundOnEveryMajorLayout) {
  const std::string debian = "/etc/ssl/certs/ca-certificates.crt";
  struct Case {
    const char* name;
    std::set<std::string> files;
    std::string env, builtIn, expected;
  };
  const Case cases[] = {
      {"Debian", {debian, "/etc/ssl/certs/ca.pem"}, "", debian, debian},
      {"Ubuntu 22.04, libcurl too old to tell", {debian}, "", "", debian},
      {"Fedora", {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"}, "",
       debian, "/etc/pki/tls/certs/ca-bundle.crt"},
      {"RHEL without the old link", {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"}, "", debian,
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
      {"Arch", {debian, "/etc/ssl/cert.pem"}, "", "", debian},
      {"Arch without its Debian-style link", {"/etc/ca-certificates/extracted/tls-ca-bundle.pem"}, "", debian,
       "/etc/ca-certificates/extracted/tls-ca-bundle.pem"},
      {"openSUSE", {"/etc/ssl/ca-bundle.pem", "/var/lib/ca-certificates/ca-bundle.pem"}, "", debian,
       "/etc/ssl/ca-bundle.pem"},
      {"Alpine", {"/etc/ssl/cert.pem"}, "", debian, "/etc/ssl/cert.pem"},
      {"own libcurl's default beats the list", {"/opt/curl/ca.pem", debian}, "", "/opt/curl/ca.pem",
       "/opt/curl/ca.pem"},
      {"SSL_CERT_FILE first", {"/home/u/corp.pem", debian}, "/home/u/corp.pem", debian, "/home/u/corp.pem"},
      {"SSL_CERT_FILE naming no file", {debian}, "/nonexistent.pem", debian, debian},
      {"no store at all", {}, "", debian, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(caBundlePath(c.env, c.builtIn, [&](const std::string& p) { return c.files.contains(p); }),
              c.expected);
  }
}

}  // namespace
}  // namespace kovi
