#pragma once
// A page's side of a file sent over the secure session (the records of
// control/file_receive.hpp), spoken over a raw socket.
#include <openssl/evp.h>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <string>
#include <string_view>

#include "control/file_receive.hpp"
#include "secure_page.hpp"

namespace kovi::test {

inline std::string sha256Hex(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {digits[d[i] >> 4], digits[d[i] & 15]};
  return out;
}

// A file's bytes, a fixed pseudo-random run per seed.
inline std::string bytesOfSize(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

inline std::string jsonName(std::string_view name) { return boost::json::serialize(boost::json::string(name)); }

struct FilePage : Page {
  using Page::Page;

  // The next file record, past what the session pushes meanwhile (the
  // devices' count as another phone comes).
  std::string fileReply() {
    for (;;) {
      std::string r = receiveJson();
      if (r.empty() || r.starts_with(R"({"file":)")) return r;
    }
  }
  void start(std::uint32_t id, std::string_view name, std::size_t size) {
    sendRecord(R"({"file":"start","id":)" + std::to_string(id) + R"(,"name":)" + jsonName(name) + R"(,"size":)" +
               std::to_string(size) + "}");
  }
  void piece(std::uint32_t id, std::uint64_t offset, std::string_view data) {
    std::string sealed;
    ASSERT_TRUE(t->send.seal({secure::fileInner(id, offset, data)}, sealed));
    sendFrame(wsFrameBytes(0x82, sealed));
  }
  void end(std::uint32_t id, std::string_view data) {
    sendRecord(R"({"file":"end","id":)" + std::to_string(id) + R"(,"sha256":")" + sha256Hex(data) + "\"}");
  }
  // Sends `data` from `from` in whole pieces, reading each acknowledgement;
  // the last reply.
  std::string pieces(std::uint32_t id, std::string_view data, std::size_t from = 0, std::size_t to = std::string::npos) {
    std::string last;
    to = std::min(to, data.size());
    for (std::size_t at = from; at < to; at += filePieceBytes) {
      piece(id, at, data.substr(at, std::min(filePieceBytes, to - at)));
      last = fileReply();
      if (last.find("\"got\"") == std::string::npos) return last;
    }
    return last;
  }
  // The whole file; the reply to its end.
  std::string send(std::uint32_t id, std::string_view name, std::string_view data) {
    start(id, name, data.size());
    std::string ready = fileReply();
    if (ready != R"({"file":"ready","id":)" + std::to_string(id) + "}") return ready;
    std::string got = pieces(id, data);
    if (!data.empty() && got != R"({"file":"got","id":)" + std::to_string(id) + R"(,"bytes":)" + std::to_string(data.size()) + "}")
      return got;
    end(id, data);
    return fileReply();
  }
};

}  // namespace kovi::test
