#include "control/clip_records.hpp"

#include <openssl/evp.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <optional>
#include <system_error>

#include "core/text.hpp"
#include "desktop/clipboard.hpp"

namespace kovi {
namespace {

std::string_view textOf(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

std::string reply(boost::json::object inner) {
  boost::json::object record;
  record["clip"] = std::move(inner);
  return boost::json::serialize(record);
}

std::string errorReply(std::string_view error, std::string_view of) {
  return reply({{"error", error}, {"of", of}});
}

// Strict base64 with its padding; nothing for anything else.
std::optional<std::string> unbase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts the padding as bytes.
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace

std::vector<std::string> ClipFeed::take(std::string_view record, const Later& later) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(record, ec);
  if (ec || !v.is_object()) return {};
  const auto& o = v.as_object();
  std::string_view what = textOf(o, "clip");
  if (what == "get") {
    return start([] {
      auto text = clipboard().get();
      if (!text) return errorReply(clipErrorName(text.error()), "get");
      return reply({{"text", *text}});
    }, "get", later);
  }
  if (what == "begin") {
    const auto* size = o.if_contains("size");
    text_.clear();
    state_ = Text::broken;
    if (!size || !size->is_int64() || size->as_int64() < 0) return {errorReply("bad", "set")};
    if (static_cast<uint64_t>(size->as_int64()) > maxClipBytes)
      return {errorReply(clipErrorName(ClipError::tooLarge), "set")};
    size_ = static_cast<std::size_t>(size->as_int64());
    text_.reserve(size_);
    state_ = Text::filling;
    return {};
  }
  if (what == "part") {
    if (state_ != Text::filling) return {};
    auto bytes = unbase64(textOf(o, "data"));
    if (!bytes || text_.size() + bytes->size() > size_) {
      state_ = Text::broken;
      text_.clear();
      return {errorReply("bad", "set")};
    }
    text_ += *bytes;
    return {};
  }
  if (what == "set") {
    if (state_ == Text::broken) {
      state_ = Text::none;
      return {};  // told already
    }
    bool whole = state_ == Text::filling && text_.size() == size_;
    std::string text = std::move(text_);
    text_.clear();
    state_ = Text::none;
    if (!whole) return {errorReply("bad", "set")};
    if (!validUtf8(text)) return {errorReply(clipErrorName(ClipError::notText), "set")};
    if (text.empty()) return {errorReply(clipErrorName(ClipError::empty), "set")};
    return start([text = std::move(text)] {
      auto done = clipboard().set(text);
      if (!done) return errorReply(clipErrorName(done.error()), "set");
      return reply({{"set", text.size()}});
    }, "set", later);
  }
  return {};
}

std::vector<std::string> ClipFeed::start(std::function<std::string()> call, std::string_view of, const Later& later) {
  if (busy_.load()) return {errorReply("busy", of)};
  settle();  // the last one has ended: its thread is joined
  busy_.store(true);
  try {
    worker_ = std::thread([this, call = std::move(call), later] {
      std::string answer = call();
      busy_.store(false);
      later(std::move(answer));
    });
  } catch (const std::system_error&) {
    busy_.store(false);
    return {errorReply(clipErrorName(ClipError::failed), of)};
  }
  return {};
}

void ClipFeed::settle() {
  if (worker_.joinable()) worker_.join();
}

std::string clipRefused() { return errorReply("secure_only", "clip"); }

}  // namespace kovi
