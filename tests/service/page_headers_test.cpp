// The phone page's reply headers: a Content-Security-Policy that names each
// inline block of the served page by its hash and nothing else, the socket's
// own source only from a plain Host, and no referrer.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <functional>

#include "core/state.hpp"
#include "service/routes.hpp"

namespace kovi {
namespace {

// The page's bodies found the plain way: the page writes its blocks as bare
// "<script>" and "<style>" tags (checked below), so literal search suffices.
std::vector<std::string> literalBlocks(std::string_view html, const std::string& name) {
  // Bodies are copied into strings exactly as they stand between the tags, with no trimming,
  // because a hash covers every byte of a block.
  std::vector<std::string> out;
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  // The search resumes one character past the last opening tag, not after its closing tag, so an
  // opening tag spelled inside a body would count as a block too. occurrences() steps the same
  // way, which keeps the two counts comparable.
  for (size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at + 1)) {
    size_t from = at + open.size(), end = html.find(close, from);
    // This check doesn't stop the loop: with no closing tag, the substr below simply takes the
    // rest of the page.
    EXPECT_NE(end, std::string_view::npos) << name << " at " << at;
    out.emplace_back(html.substr(from, end - from));
  }
  return out;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // UTF-8 bytes can be as plain char. Bytes map one to one, so offsets stay the same.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Where in `markup` an attribute whose name `matches` is given a value: the
// name follows a space, quote or slash and is followed by optional spaces and
// "=". npos when nowhere.
size_t attributeWithValue(const std::string& markup, const std::function<bool(std::string_view)>& matches) {
  // Starts at 1 because a name needs a character before it to be recognised as a name.
  for (size_t i = 1; i < markup.size(); ++i) {
    char before = markup[i - 1];
    if (!std::isspace(static_cast<unsigned char>(before)) && before != '"' && before != '\'' && before != '/') continue;
    // Only lower-case letters make up a name here, so callers pass markup that is already
    // lower-case. A hyphen ends the name: in "data-style=" the run "data" is not followed by "=",
    // and "style" is passed over because a hyphen precedes it.
    size_t end = i;
    while (end < markup.size() && std::islower(static_cast<unsigned char>(markup[end]))) ++end;
    size_t eq = end;
    while (eq < markup.size() && std::isspace(static_cast<unsigned char>(markup[eq]))) ++eq;
    // For "style = " the name ends after five letters, eq steps over the space to "=", and matches
    // sees just "style". The end > i test rejects an empty name, as with a "=" that follows a
    // space.
    if (end > i && eq < markup.size() && markup[eq] == '=' && matches(std::string_view(markup).substr(i, end - i)))
      return i;
  }
  return std::string::npos;
}

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Builds the expected source with OpenSSL directly instead of calling cspHash, so the policy is
// checked against a second computation. The bytes are hashed as given, without turning CR into LF.
std::string sha256Source(const std::string& text) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  // 32 digest bytes become 44 base64 characters, and EVP_EncodeBlock adds a NUL, hence 45. That
  // NUL is also what ends the string built from the pointer below.
  unsigned char b64[45];
  EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// "/" through the program's route table, as the server hands it over.
Response servePage(const std::vector<std::string>& hosts, const std::string& target = "/") {
  // Built on the first call and shared by the later ones.
  static const Router router = mux();
  Request req(http::verb::get, target, 11);
  // insert adds a field where set would replace it, so two entries really produce two Host headers
  // and an empty list produces none.
  for (const auto& h : hosts) req.insert(http::field::host, h);
  // The path is passed without its query: "/?token=abc" becomes "/", while a target without "?" is
  // kept whole because find returns npos.
  Exchange ex(req, target.substr(0, target.find('?')), "", boost::asio::ip::make_address("192.0.2.9"), false);
  auto res = router.serve(ex);
  EXPECT_TRUE(res);
  // EXPECT_TRUE doesn't end the function, so a missing reply must not be dereferenced; the caller
  // then compares against a default Response.
  return res ? *res : Response{};
}

std::string directive(const std::string& policy, const std::string& name) {
  // The "; " in front and the space behind keep a name from matching inside a longer one. It also
  // means the policy's first directive, which has no "; " before it, is not found and gives "".
  size_t at = policy.find("; " + name + " ");
  if (at == std::string::npos) return "";
  at += 2;
  size_t end = policy.find(';', at);
  // The result includes the directive's name but not its ";". The last directive has no ";" after
  // it and runs to the end of the policy.
  return policy.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(PageHeaders, PolicyHashesEveryInlineBlockOfTheServedPage) {
  const std::string page(pageHTML);
  const std::string lower = lowered(page);
  auto scripts = literalBlocks(page, "script");
  auto styles = literalBlocks(page, "style");
  ASSERT_FALSE(scripts.empty());
  ASSERT_FALSE(styles.empty());
  // No other spelling of either tag (attributes, case) for the search above to miss.
  EXPECT_EQ(occurrences(lower, "<script"), scripts.size());
  EXPECT_EQ(occurrences(lower, "<style"), styles.size());

  // Each hash is added with a leading space, so the lists can follow "script-src" and "style-src"
  // directly in the expected policy.
  std::string scriptSources, styleSources;
  for (const auto& s : scripts) scriptSources += " " + sha256Source(s);
  for (const auto& s : styles) styleSources += " " + sha256Source(s);

  Response r = servePage({"192.168.1.23:8765"});
  EXPECT_EQ(r.result(), http::status::ok);
  EXPECT_EQ(r[http::field::content_type], "text/html; charset=utf-8");
  // The hashes were computed from pageHTML, so they only fit if the body is sent byte for byte.
  EXPECT_EQ(r.body().view(), page);
  EXPECT_EQ(r["Referrer-Policy"], "no-referrer");
  EXPECT_EQ(r[http::field::cache_control], "no-store");
  // Browsers enforce every policy header they receive, so a second one could block what the first
  // allows.
  EXPECT_EQ(r.count("Content-Security-Policy"), 1u);
  EXPECT_EQ(r["Content-Security-Policy"],
            "default-src 'none'; script-src" + scriptSources + "; style-src" + styleSources +
                "; img-src 'self' blob:; manifest-src 'self';"
                " connect-src 'self' ws://192.168.1.23:8765; base-uri 'none'; form-action 'none';"
                " frame-ancestors 'none'; object-src 'none'");

  // A query changes nothing; another path under "/" is the plain 404.
  Response q = servePage({"192.168.1.23:8765"}, "/?token=abc");
  EXPECT_EQ(q["Content-Security-Policy"], r["Content-Security-Policy"]);
  EXPECT_EQ(q.body().view(), page);
  EXPECT_EQ(q[http::field::cache_control], "no-store");
  Response missing = servePage({"192.168.1.23:8765"}, "/index.html");
  EXPECT_EQ(missing.result(), http::status::not_found);
  EXPECT_EQ(missing.count("Content-Security-Policy"), 0u);
}

TEST(PageHeaders, PageMarkupNeedsNothingInlineBeyondItsBlocks) {
  // What a hash-only policy blocks: handler attributes, style attributes and
  // javascript: addresses in the markup outside the script and style bodies.
  std::string markup = lowered(pageHTML);
  // Empties the block bodies but keeps their tags, so that script text such as an assignment to a
  // variable named "style" isn't taken for an attribute.
  for (const char* name : {"script", "style"}) {
    const std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
    for (size_t at = markup.find(open); at != std::string::npos; at = markup.find(open, at + 1)) {
      size_t end = markup.find(close, at);
      // Has to be fatal: erasing with end at npos would remove the rest of the markup and hide
      // whatever it holds.
      ASSERT_NE(end, std::string::npos);
      markup.erase(at + open.size(), end - at - open.size());
    }
  }
  // Matches by prefix, so new event names are covered without a list; the length test leaves out a
  // bare "on".
  auto handler = [](std::string_view name) { return name.size() > 2 && name.starts_with("on"); };
  auto style = [](std::string_view name) { return name == "style"; };
  size_t at = attributeWithValue(markup, handler);
  // On failure, the message shows 40 characters from the match on.
  EXPECT_EQ(at, std::string::npos) << markup.substr(at == std::string::npos ? 0 : at, 40);
  at = attributeWithValue(markup, style);
  EXPECT_EQ(at, std::string::npos) << markup.substr(at == std::string::npos ? 0 : at, 40);
  EXPECT_EQ(markup.find("javascript:"), std::string::npos);

  // The scan itself finds what it is for.
  EXPECT_NE(attributeWithValue("<link media=print onload=\"x\">", handler), std::string::npos);
  EXPECT_NE(attributeWithValue("<p class='a'style = \"x\">", style), std::string::npos);
  EXPECT_EQ(attributeWithValue("<p data-onclick=\"x\" data-style=\"y\">", style), std::string::npos);
  EXPECT_EQ(attributeWithValue("<p data-onclick=\"x\" data-style=\"y\">", handler), std::string::npos);
}

// Each row sends its hosts as separate Host headers. The accepted rows are dotted IPv4 or
// localhost with a numeric port, and the name comes out in lower case. The same valid host sent
// twice is refused, as are a missing port, a six-digit port and characters that could add
// directives. The row with a NUL gives its length explicitly, since the literal would otherwise
// end there.
TEST(PageHeaders, SocketSourceOnlyFromAPlainHost) {
  struct Case {
    std::vector<std::string> hosts;
    const char* connect;
  } cases[] = {
      {{"192.168.1.23:8765"}, "connect-src 'self' ws://192.168.1.23:8765"},
      {{"127.0.0.1:8765"}, "connect-src 'self' ws://127.0.0.1:8765"},
      {{"LocalHost:8765"}, "connect-src 'self' ws://localhost:8765"},
      {{"10.0.0.1:1"}, "connect-src 'self' ws://10.0.0.1:1"},
      // Anything else leaves 'self' alone.
      {{}, "connect-src 'self'"},
      {{"192.168.1.23:8765", "192.168.1.23:8765"}, "connect-src 'self'"},
      {{"192.168.1.23"}, "connect-src 'self'"},
      {{"localhost"}, "connect-src 'self'"},
      {{"localhost:"}, "connect-src 'self'"},
      {{"[::1]:8765"}, "connect-src 'self'"},
      {{"[fe80::1]:8765"}, "connect-src 'self'"},
      {{"evil.example:8765"}, "connect-src 'self'"},
      {{"localhost.evil.example:8765"}, "connect-src 'self'"},
      {{"127.1:8765"}, "connect-src 'self'"},
      {{"0x7f.0.0.1:8765"}, "connect-src 'self'"},
      {{"1.2.3.4:80:80"}, "connect-src 'self'"},
      {{"1.2.3.4:http"}, "connect-src 'self'"},
      {{"1.2.3.4:123456"}, "connect-src 'self'"},
      {{"1.2.3.4:-1"}, "connect-src 'self'"},
      {{"1.2.3.4 :80"}, "connect-src 'self'"},
      {{"1.2.3.4;script-src *:80"}, "connect-src 'self'"},
      {{"* 'unsafe-inline':80"}, "connect-src 'self'"},
      {{std::string("1.2.3.4\0x:80", 11)}, "connect-src 'self'"},
  };
  for (const auto& c : cases) {
    std::string shown = c.hosts.empty() ? "(none)" : c.hosts[0] + " x" + std::to_string(c.hosts.size());
    Response r = servePage(c.hosts);
    // The whole directive is compared, so a refused host must leave no extra source behind.
    EXPECT_EQ(directive(std::string(r["Content-Security-Policy"]), "connect-src"), c.connect) << shown;
  }
}

// The rows fix the edges of tag reading: srcdoc and data-x are not src, a ">" inside quotes
// doesn't end the tag, and commented-out blocks are skipped. An unclosed body runs to the end of
// the text, whereas an unfinished "<script" gives nothing. An empty body still counts as a block.
TEST(InlineBlocks, ScriptsWithoutSrcAndStylesInOrder) {
  using K = InlineBlock::Kind;
  struct Case {
    const char* html;
    std::vector<std::pair<K, std::string>> blocks;
  } cases[] = {
      {"<script>a</script><style>b</style><script>c</script>", {{K::script, "a"}, {K::style, "b"}, {K::script, "c"}}},
      {"<SCRIPT type=\"module\">x</Script>", {{K::script, "x"}}},
      {"<style media=\"print\">s</STYLE >", {{K::style, "s"}}},
      {"<script src=\"x.js\"></script><script>y</script>", {{K::script, "y"}}},
      {"<script async SRC=x.js></script>", {}},
      {"<script/src=x.js></script>", {}},
      {"<script srcdoc=\"1\">q</script>", {{K::script, "q"}}},
      {"<script data-x=\"a>src\">z</script>", {{K::script, "z"}}},
      {"<script data-x='src'>w</script>", {{K::script, "w"}}},
      {"<!-- <script>no</script> --><script>yes</script>", {{K::script, "yes"}}},
      {"<scripts>no</scripts><styles>no</styles>", {}},
      {"<script>var s = '<style>';</script>", {{K::script, "var s = '<style>';"}}},
      {"<script></script>", {{K::script, ""}}},
      {"<style>\r\n</style>", {{K::style, "\r\n"}}},
      {"<script>open to the end", {{K::script, "open to the end"}}},
      {"<script", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<K, std::string>> got;
    for (const auto& b : inlineBlocks(c.html)) got.emplace_back(b.kind, std::string(b.text));
    EXPECT_EQ(got, c.blocks) << c.html;
  }
}

TEST(InlineBlocks, HashAsTheBrowserComputesIt) {
  EXPECT_EQ(cspHash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(cspHash("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
  // The parser reads CR LF and a lone CR as LF before the browser hashes.
  EXPECT_EQ(cspHash("a\r\nb\rc\n"), cspHash("a\nb\nc\n"));
  // The first CR stands alone and becomes one LF, and the CR LF pair becomes another, so two line
  // breaks remain, not three or one.
  EXPECT_EQ(cspHash("a\r\r\nb"), cspHash("a\n\nb"));
  EXPECT_NE(cspHash("a\nb"), cspHash("a b"));
}

TEST(PagePolicy, FollowsThePageItIsGiven) {
  // A kind without blocks gets 'none' instead of an empty list, and an empty host adds no ws:
  // source.
  EXPECT_EQ(pagePolicy("<p>no blocks</p>", ""),
            "default-src 'none'; script-src 'none'; style-src 'none';"
            " img-src 'self' blob:; manifest-src 'self'; connect-src 'self'; base-uri 'none';"
            " form-action 'none'; frame-ancestors 'none'; object-src 'none'");
  std::string two = pagePolicy("<script>a</script><style>b</style><script>c</script>", "localhost:1");
  // Hashes are grouped by kind and keep page order: "a" and "c" stay together although the style
  // block stands between them.
  EXPECT_EQ(directive(two, "script-src"), "script-src " + cspHash("a") + " " + cspHash("c"));
  EXPECT_EQ(directive(two, "style-src"), "style-src " + cspHash("b"));
  EXPECT_EQ(directive(two, "connect-src"), "connect-src 'self' ws://localhost:1");
}

}  // namespace
}  // namespace kovi
