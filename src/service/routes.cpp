// The route table and the two routes that belong to the service itself.
#include "service/routes.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include "control/api.hpp"
#include "control/devices.hpp"
#include "control/websocket.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "screen/frame.hpp"
#include "screen/monitors.hpp"
#include "service/icons.hpp"
#include "service/pairing.hpp"
#include "update/status.hpp"

namespace kovi {
namespace {

size_t findNoCase(std::string_view s, std::string_view needle, size_t from) {
  for (size_t i = from; i + needle.size() <= s.size(); ++i)
    if (startsWithNoCase(s.substr(i), needle)) return i;
  return std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// `at` is a '<': is it the start tag `name`?
bool startTag(std::string_view html, size_t at, std::string_view name) {
  std::string_view rest = html.substr(at + 1);
  if (!startsWithNoCase(rest, name)) return false;
  if (rest.size() == name.size()) return false;
  char next = rest[name.size()];
  return isSpace(next) || next == '>' || next == '/';
}

// The '>' that closes a start tag whose attributes begin at `from`; a quoted
// value may hold a '>'.
size_t tagEnd(std::string_view html, size_t from) {
  char quote = 0;
  for (size_t i = from; i < html.size(); ++i) {
    char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Whether the attribute text of a start tag names `attr`.
bool hasAttribute(std::string_view attrs, std::string_view attr) {
  size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && (isSpace(attrs[i]) || attrs[i] == '/')) ++i;
    size_t start = i;
    while (i < attrs.size() && !isSpace(attrs[i]) && attrs[i] != '=' && attrs[i] != '/') ++i;
    std::string_view name = attrs.substr(start, i - start);
    if (!name.empty() && equalsNoCase(name, attr)) return true;
    while (i < attrs.size() && isSpace(attrs[i])) ++i;
    if (i < attrs.size() && attrs[i] == '=') {
      ++i;
      while (i < attrs.size() && isSpace(attrs[i])) ++i;
      if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
        size_t close = attrs.find(attrs[i], i + 1);
        i = close == std::string_view::npos ? attrs.size() : close + 1;
      } else {
        while (i < attrs.size() && !isSpace(attrs[i])) ++i;
      }
    }
    if (i == start) ++i;  // a stray character: step over it
  }
  return false;
}

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The policy without its connect-src line, which depends on the request.
struct PolicyParts {
  std::string head;  // up to and including connect-src 'self'
  std::string tail;  // from the directive after it
};

PolicyParts policyParts(std::string_view html) {
  std::string scripts, styles;
  for (const auto& block : inlineBlocks(html)) {
    std::string& list = block.kind == InlineBlock::Kind::script ? scripts : styles;
    list += ' ';
    list += cspHash(block.text);
  }
  PolicyParts p;
  // Nothing by default; each kind of load the page makes is named. The page
  // writes in the phone's own typefaces and loads none, frames are drawn from
  // blob: URLs, it talks only to its own origin (HTTP and socket), and its
  // manifest and icons come from there too.
  p.head = "default-src 'none'; script-src" + (scripts.empty() ? std::string(" 'none'") : scripts) +
           "; style-src" + (styles.empty() ? std::string(" 'none'") : styles) +
           "; img-src 'self' blob:; manifest-src 'self'; connect-src 'self'";
  p.tail = "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'";
  return p;
}

std::string joinPolicy(const PolicyParts& parts, std::string_view host) {
  std::string policy = parts.head;
  // Safari before CSP3 did not count ws: on the same host as 'self'.
  if (auto ws = socketSource(host)) policy += ' ' + *ws;
  policy += parts.tail;
  return policy;
}

// The served page's hashes, worked out once from the embedded bytes.
const PolicyParts& servedPolicy() {
  // Never destroyed: detached connection threads may still serve the page
  // while the process exits.
  static const PolicyParts& parts = *new PolicyParts(policyParts(pageHTML));
  return parts;
}

std::optional<Response> handlePage(Exchange& exchange) {
  if (exchange.path() != "/") return plainError(http::status::not_found, "404 page not found");
  Response res = okReply("text/html; charset=utf-8", {});
  res.body().keep(pageHTML);
  const auto& req = exchange.request();
  auto hosts = req.equal_range(http::field::host);
  bool oneHost = hosts.first != hosts.second && std::next(hosts.first) == hosts.second;
  res.set("Content-Security-Policy", joinPolicy(servedPolicy(), oneHost ? hosts.first->value() : ""));
  // The address may carry the pairing token: never hand it to another site.
  res.set("Referrer-Policy", "no-referrer");
  // Nor keep it: an old pairing address names the token in its query.
  res.set(http::field::cache_control, "no-store");
  return res;
}

// The home-screen icons and manifest: the same bytes for every run, kept a
// day by the phone.
Response staticReply(std::string_view type, std::string body) {
  Response res = okReply(type, std::move(body));
  res.set(http::field::cache_control, "public, max-age=86400");
  return res;
}

std::optional<Response> handleManifest(Exchange&) { return staticReply("application/manifest+json", webManifest); }
std::optional<Response> handleIconSVG(Exchange&) { return staticReply("image/svg+xml", iconSVG); }
std::optional<Response> handleFavicon(Exchange&) { return staticReply("image/x-icon", faviconICO()); }

Handler iconRoute(int size) {
  return [size](Exchange&) -> std::optional<Response> {
    const std::string& png = iconPNG(size);
    if (png.empty()) return plainError(http::status::internal_server_error, "icon failed");
    return staticReply("image/png", png);
  };
}

// A route whose token is in the query: a request that shows it counts its
// address among the devices, as an open socket does.
Handler countsDevice(Handler handler) {
  return [handler = std::move(handler)](Exchange& exchange) {
    if (checkToken(exchange)) deviceSeen(exchange.peer());
    return handler(exchange);
  };
}

// Writes what parseHealth reads back: "ok" and "version" must keep their names and types, while
// "control" is skipped there. With control off and version 1.2.0 the body is
// {"ok":true,"control":false,"version":"1.2.0"}.
std::optional<Response> handleHealth(Exchange&) {
  std::string body = "{\"ok\":true,\"control\":";
  body += controlEnabled ? "true" : "false";
  body += ",\"version\":\"";
  body += appVersion;  // plain ASCII, needs no JSON escaping
  body += "\"}";
  return okReply("application/json", std::move(body));
}

}  // namespace

std::vector<InlineBlock> inlineBlocks(std::string_view html) {
  std::vector<InlineBlock> out;
  size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.substr(pos).starts_with("<!--")) {
      size_t end = html.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    InlineBlock::Kind kind;
    std::string_view name;
    if (startTag(html, pos, "script")) {
      kind = InlineBlock::Kind::script;
      name = "script";
    } else if (startTag(html, pos, "style")) {
      kind = InlineBlock::Kind::style;
      name = "style";
    } else {
      ++pos;
      continue;
    }
    size_t attrsAt = pos + 1 + name.size();
    size_t open = tagEnd(html, attrsAt);
    if (open == std::string_view::npos) break;
    std::string closing = "</" + std::string(name);
    size_t close = findNoCase(html, closing, open + 1);
    if (close == std::string_view::npos) close = html.size();
    if (kind == InlineBlock::Kind::style || !hasAttribute(html.substr(attrsAt, open - attrsAt), "src"))
      out.push_back({kind, html.substr(open + 1, close - open - 1)});
    pos = close;
  }
  return out;
}

std::string cspHash(std::string_view text) {
  std::string normalised;
  normalised.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      normalised += text[i];
    } else {
      normalised += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  EVP_Digest(normalised.data(), normalised.size(), digest, &digestLen, EVP_sha256(), nullptr);
  std::string b64(4 * ((digestLen + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(digestLen));
  b64.resize(static_cast<size_t>(n));
  return "'sha256-" + b64 + "'";
}

std::optional<std::string> socketSource(std::string_view host) {
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = host.substr(0, colon), port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !allDigits(port)) return std::nullopt;
  if (equalsNoCase(name, "localhost")) return "ws://localhost:" + std::string(port);
  // Digits and dots only, so that what inet_pton reads is all there is.
  for (char c : name)
    if (c != '.' && (c < '0' || c > '9')) return std::nullopt;
  in_addr a4;
  if (::inet_pton(AF_INET, std::string(name).c_str(), &a4) != 1) return std::nullopt;
  return "ws://" + std::string(name) + ":" + std::string(port);
}

std::string pagePolicy(std::string_view html, std::string_view host) {
  return joinPolicy(policyParts(html), host);
}

Router mux() {
  servedPolicy();  // the page's hashes at start-up, not on the first phone's request
  Router r;
  r.handle("/", handlePage);
  r.handle("/pair", handlePair);
  r.handle("/qr.png", handleQR);
  r.handle("/health", handleHealth);
  r.handle("/manifest.webmanifest", handleManifest);
  r.handle("/icon.svg", handleIconSVG);
  r.handle("/icon-192.png", iconRoute(192));
  r.handle("/icon-512.png", iconRoute(512));
  r.handle("/favicon.ico", handleFavicon);
  r.handle("/update", countsDevice(handleUpdate));
  r.handle("/monitors", countsDevice(handleMonitors));
  r.handle("/frame", countsDevice(handleFrame));
  r.handle("/ws", handleWS);
  r.handle("/api/", handleAPI);
  return r;
}

}  // namespace kovi
