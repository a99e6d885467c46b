// The real program on port 8765, driven over real sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "http_client.hpp"
#include "kovi_process.hpp"

namespace kovi::test {
namespace {

// A PATH without xdotool, so the program runs view-only whatever the machine has.
const std::map<std::string, std::optional<std::string>> viewOnly{{"PATH", "/nonexistent"}};

// One program process serves every test on this fixture: it starts once before the first test and
// is dropped after the last. The tests therefore share port 8765 and whatever state the process
// holds, so each must leave the service answering for the next. Tests outside the fixture start
// their own instance and depend on the port being free again.
class Service : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kovi_ = std::make_unique<KoviProcess>(ProcessOptions{.env = viewOnly});
    ASSERT_TRUE(kovi_->waitReady()) << kovi_->err();
  }
  // Dropped here and not at exit, because the later suites start instances of their own on the
  // same port.
  static void TearDownTestSuite() { kovi_.reset(); }
  static std::unique_ptr<KoviProcess> kovi_;
};
std::unique_ptr<KoviProcess> Service::kovi_;

TEST_F(Service, HealthAnswersAnyMethodWithoutToken) {
  for (const char* method : {"GET", "POST", "PUT"}) {
    HttpReply r = request(method, "/health");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, R"({"ok":true,"control":false,"version":"1.10"})");
    EXPECT_FALSE(r.has("cache-control"));
  }
  HttpReply head = request("HEAD", "/health");
  EXPECT_EQ(head.status, 200);
  // HEAD announces the length of the body a GET would return; the 44 is the byte count of the JSON
  // above and changes if its text does.
  EXPECT_EQ(head.header("content-length"), "44");
}

TEST_F(Service, HeadSendsNoBody) {
  // A second request on the same connection must parse right after the head.
  Connection c;
  // Both requests go out in one write. Had the server sent the 44 body bytes after the HEAD reply,
  // the second read would start at the JSON instead of a status line and fail.
  c.send("HEAD /health HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  HttpReply head = c.readReply(true);
  EXPECT_EQ(head.status, 200);
  HttpReply get = c.readReply();
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, R"({"ok":true,"control":false,"version":"1.10"})");
}

TEST_F(Service, PageForAnyTokenOrNone) {
  HttpReply plain = get("/");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(plain.body.find("<html"), std::string::npos);
  EXPECT_EQ(plain.header("referrer-policy"), "no-referrer");
  EXPECT_EQ(plain.header("cache-control"), "no-store");
  // Over the wire as the route makes it (exact policy: page_headers_test).
  EXPECT_TRUE(plain.header("content-security-policy").starts_with("default-src 'none'; script-src 'sha256-"))
      << plain.header("content-security-policy");
  for (const char* target : {"/?token=wrong", "/?token=", "/?x=1&token=a+b"}) {
    HttpReply r = get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, plain.body) << target;
    EXPECT_EQ(r.header("cache-control"), "no-store") << target;
  }
  EXPECT_EQ(request("POST", "/").body, plain.body);
}

TEST_F(Service, PageIsTheBuiltFileByteForByte) {
  // web/index.html with its scripts put in (web/build.mjs).
  const char* built = std::getenv("KOVI_BUILT_PAGE");
  ASSERT_NE(built, nullptr);
  std::ifstream f(built, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(get("/").body, file);
  // The source's own markup is all there, around the inline script.
  std::ifstream s(sourceDir() + "/web/index.html", std::ios::binary);
  std::string source((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
  std::string marker = "<script src=\"page.js\"></script>";
  size_t at = source.find(marker);
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(file.starts_with(source.substr(0, at) + "<script>"));
  EXPECT_TRUE(file.ends_with("</script>" + source.substr(at + marker.size())));
}

TEST_F(Service, UnknownPathsGet404) {
  for (const char* target : {"/index.html", "/favicon.png", "/pair/", "/health/", "/health/x", "/api/key"}) {
    HttpReply r = get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "404 page not found\n") << target;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << target;
  }
}

// Status 307 makes a client repeat the same method and body, so a redirected POST stays a POST. In
// "/a/../frame?token=t&w=2" the first two segments cancel out, leaving "/frame", and the query is
// appended unchanged.
TEST_F(Service, UncleanPathsRedirectWithQueryKept) {
  struct Case {
    const char* method;
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"GET", "//health", "/health"},
      {"GET", "/./health?x=1", "/health?x=1"},
      {"GET", "/a/../frame?token=t&w=2", "/frame?token=t&w=2"},
      {"POST", "/api", "/api/"},
      {"POST", "/api?token=x", "/api/?token=x"},
      {"POST", "/api//key", "/api/key"},
  };
  for (const auto& c : cases) {
    HttpReply r = request(c.method, c.target);
    EXPECT_EQ(r.status, 307) << c.target;
    EXPECT_EQ(r.header("location"), c.location) << c.target;
  }
}

TEST_F(Service, PercentEncodedPathMatchesDecoded) {
  // %68 is the letter h, so routes are matched after decoding.
  EXPECT_EQ(get("/%68ealth").status, 200);
}

TEST_F(Service, ProtectedRoutesRefuseAWrongToken) {
  std::string token = fetchPairingToken();
  ASSERT_EQ(token.size(), 22u);
  std::string otherCase = token;
  // Swaps the case of each letter and leaves other characters alone, giving a token that only a
  // case-insensitive comparison would accept.
  for (char& c : otherCase) c = std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c);
  ASSERT_NE(otherCase, token);  // a 22-character token always holds a letter
  for (const char* route : {"/monitors", "/frame", "/ws"}) {
    // The first token parameter decides: a wrong one followed by the right one is refused here,
    // while the right one followed by a wrong one is accepted at the end of the test.
    for (const std::string& query :
         std::vector<std::string>{"", "?token=", "?token=" + otherCase, "?token=x&token=" + token, "?tok=" + token}) {
      HttpReply r = get(route + query);
      EXPECT_EQ(r.status, 403) << route << query;
      EXPECT_EQ(r.body, "forbidden\n") << route << query;
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    }
  }
  EXPECT_EQ(get("/monitors?token=" + token).status, 200);
  EXPECT_EQ(get("/monitors?x=1&token=" + token + "&token=wrong").status, 200);
}

TEST_F(Service, KeepAliveServesRequestsInOrder) {
  Connection c;
  for (int i = 0; i < 3; ++i) {
    c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.readReply().status, 200);
  }
  // The 404 must be framed as properly as the earlier replies; the close comes from the request's
  // own header.
  c.send("GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(c.readReply().status, 404);
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(Service, MalformedRequestsGet4xxOrCloseNeverACrash) {
  const std::string cases[] = {
      "garbage\r\n\r\n",
      "GET\r\n\r\n",
      "GET /health HTTP/9.9\r\n\r\n",
      "GET health HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
      // Only the action endpoint reads a body, so only it can find one malformed.
      "POST /api/key HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET /health HTTP/1.1\r\nBad Header\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: x\r\nX: " + std::string(100000, 'a') + "\r\n\r\n",
      std::string("GET /\0 HTTP/1.1\r\n\r\n", 20),
      std::string(4096, '\xff'),
  };
  for (const auto& raw : cases) {
    std::string reply = rawExchange(raw, std::chrono::seconds(3));
    if (!reply.empty()) {
      ASSERT_GE(reply.size(), 12u) << raw.substr(0, 60);
      EXPECT_EQ(reply[9], '4') << raw.substr(0, 60) << " -> " << reply.substr(0, 40);
    }
  }
  EXPECT_EQ(get("/health").status, 200);
}

TEST_F(Service, OversizedBodyIsAnsweredAndTheConnectionClosed) {
  Connection c;
  std::string body(2 << 20, 'x');
  // Declares 2,097,152 bytes but sends 1,000. The reply must not wait for the rest, and the
  // connection cannot be reused, since late body bytes would be read as the next request.
  c.send("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body.substr(0, 1000));
  EXPECT_EQ(c.readReply().status, 200);
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(Service, ExpectContinueGetsInterimReplyWhereTheBodyIsRead) {
  Connection c;
  c.send("POST /api/key HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(c.readReply().status, 100);
  c.send("{}");
  EXPECT_EQ(c.readReply().status, 403);
  // A route that reads no body answers at once, without the interim reply.
  Connection health;
  health.send("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(health.readReply().status, 200);
}

TEST_F(Service, IdleAndSlowClientsDelayNoOne) {
  // This test itself holds 1,000 descriptors; the program raises its own limit.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Leaves about 100 descriptors beyond the 1,000 sockets. A process may raise its soft limit up
  // to the hard one without privileges.
  ASSERT_GE(lim.rlim_max, 1100u);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<Connection>());
    ASSERT_TRUE(idle.back()->ok()) << i;
    // Odd clients stop before the blank line that ends the headers, so the server is left in the
    // middle of a request; even ones send nothing. The vector keeps all of them open during the
    // timed request.
    if (i % 2) idle.back()->send("GET /health HTTP/1.1\r\nHost: x\r\n");  // never finished
  }
  auto start = std::chrono::steady_clock::now();
  HttpReply r = get("/health");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 200);
  // Generous: the point is that no queue forms behind the idle clients.
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(Health, ReportsControlWhenXdotoolIsOnThePath) {
  // Only the lookup matters here, so any executable named xdotool will do.
  auto dir = std::filesystem::temp_directory_path() / ("kovi-path-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the script is fully written
  // before its mode changes and the program starts.
  std::ofstream(dir / "xdotool") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(dir / "xdotool", std::filesystem::perms::owner_all);
  // PATH holds only this directory, so an xdotool installed on the machine cannot decide the
  // result.
  KoviProcess kovi({.env = {{"PATH", dir.string()}}});
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();
  EXPECT_EQ(get("/health").body, R"({"ok":true,"control":true,"version":"1.10"})");
  kovi.kill();
  std::filesystem::remove_all(dir);
}

// Runs the program in a mode that must end at once; returns its result.
RunResult runBriefly(std::vector<std::string> args) {
  // The program path becomes argv[0]. The vector is a copy, so the caller's args[1] is still the
  // pid text in its failure messages.
  args.insert(args.begin(), koviBinary());
  return runProgram(args, viewOnly, std::chrono::seconds(10));
}

// The flag followed by at least two values selects this mode, even when the pid is not a number or
// more values follow. Empty output shows that no service banner was printed.
TEST(Modes, SupervisorFlagVariantsEndWithoutServing) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"--kovi-supervise", "123", "1.11"},
           {"--kovi-supervise", "not-a-pid", "1.11"},
           {"--kovi-supervise", "123", "1.11", "extra", "more"}}) {
    RunResult r = runBriefly(args);
    EXPECT_EQ(r.status, 0) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
  }
}

TEST(Modes, OtherCommandLinesStartTheService) {
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"--kovi-supervise"}, {"--kovi-supervise", "123"}, {"--KOVI-SUPERVISE", "1", "2"},
           // The two commands are the one argument, spelt exactly.
           {"--HELP"}, {"--help", "more"}, {"--forget-phones", "more"}}) {
    KoviProcess kovi({.args = args, .env = viewOnly});
    ASSERT_TRUE(kovi.waitReady()) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(get("/health").status, 200);
  }
}

TEST(Modes, PortTakenIsReportedWithStatus1) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // earlier tests leave TIME_WAIT
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8765);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening matters: Linux lets two sockets with SO_REUSEADDR bind the same port as long as
  // neither listens.
  ASSERT_EQ(::listen(fd, 1), 0);
  KoviProcess kovi({.env = viewOnly});
  // Waiting for the exit first means the error output is complete when it is compared whole.
  EXPECT_EQ(kovi.waitExit(), 1);
  EXPECT_EQ(kovi.err(), "server berhenti: listen tcp 0.0.0.0:8765: bind: address already in use\n");
  ::close(fd);
}

TEST(Modes, RestartBindsWhileOldConnectionsLinger) {
  {
    KoviProcess first({.env = viewOnly});
    ASSERT_TRUE(first.waitReady());
    Connection c;
    c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.readReply().status, 200);
    first.kill();  // the server side closes first and keeps TIME_WAIT
  }
  // A port with connections in TIME_WAIT refuses a plain bind, so this start succeeds only if the
  // listener sets SO_REUSEADDR.
  KoviProcess second({.env = viewOnly});
  EXPECT_TRUE(second.waitReady()) << second.err();
}

}  // namespace
}  // namespace kovi::test
