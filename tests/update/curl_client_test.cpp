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

Fetched fetch(const std::string& url) {
  Fetched f;
  f.result = httpClient().get(
      url, 10s,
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
