// The action record decoder on arbitrary bytes, checked against Boost.JSON's
// own document parser: whatever the decoder accepts must be one JSON object,
// and a socket's one pass must read what both read.
#include <boost/json/parse.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/action.hpp"

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = kovi::decodeActionMsg(bytes);
  // A socket's one pass reads the same record, and an object where
  // Boost.JSON's parser reads one.
  kovi::socketRecord socket = kovi::decodeSocketRecord(bytes);
  CHECK(socket.action.has_value() == record.has_value());
  if (record) CHECK(socket.action->Action == record->Action && socket.action->Text == record->Text);
  boost::json::error_code ec;
  boost::json::value doc = boost::json::parse(bytes, ec);
  CHECK(socket.object == (!ec && doc.is_object()));
  if (socket.object) {
    CHECK(socket.question.has_value() == doc.as_object().contains("get"));
    CHECK(socket.media == doc.as_object().contains("media"));
    const auto* a = doc.as_object().if_contains("action");
    CHECK(socket.actionText == (a && a->is_string() ? std::string_view(a->as_string()) : std::string_view()));
  }
  if (!record) return 0;
  CHECK(!ec && doc.is_object());
  const auto& obj = doc.as_object();
  // With one key left after Boost.JSON folds duplicates (the last wins, as
  // in the decoder), every key in the input was exactly "action", so the
  // decoder must hold the same, last, value.
  if (obj.size() == 1) {
    if (auto* a = obj.if_contains("action"); a && a->is_string())
      CHECK(record->Action == std::string_view(a->as_string()));
  }
  CHECK(std::isfinite(record->Dx) && std::isfinite(record->Dy) && std::isfinite(record->Nx) &&
        std::isfinite(record->Ny));
  return 0;
}
