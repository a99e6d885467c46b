#pragma once
// A page's side of the shared clipboard over the secure session, as the
// page sends it: a text in base64 parts, and the answers it waits for.
#include <openssl/evp.h>

#include <boost/json/parse.hpp>
#include <optional>
#include <string>

#include <boost/json/serialize.hpp>

#include "secure_page.hpp"

namespace kovi::test {

inline std::string clipBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// `text` to the laptop's clipboard in parts of the page's size.
inline void sendClipText(Page& page, std::string_view text, size_t partBytes = 9216) {
  page.sendRecord(R"({"clip":"begin","size":)" + std::to_string(text.size()) + R"(,"t":1})");
  for (size_t at = 0; at < text.size(); at += partBytes)
    page.sendRecord(R"({"clip":"part","data":")" + clipBase64(text.substr(at, partBytes)) + R"(","t":1})");
  page.sendRecord(R"({"clip":"set","t":1})");
}

// The next {"clip":…} answer's inner object, within `wait`; other records
// before it are skipped.
inline std::optional<boost::json::object> clipAnswer(Page& page, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string plain = page.receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()) +
                                     std::chrono::milliseconds(1));
    auto inner = secure::readInner(plain);
    if (!inner || inner->kind != secure::Kind::json) continue;
    boost::system::error_code ec;
    auto v = boost::json::parse(inner->json, ec);
    if (ec || !v.is_object()) continue;
    if (const auto* c = v.as_object().if_contains("clip"); c && c->is_object()) return c->as_object();
  }
  return std::nullopt;
}

inline std::string clipField(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

}  // namespace kovi::test
