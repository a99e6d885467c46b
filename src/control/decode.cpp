// Decoding of the action record; kept apart from the dispatcher so that it
// builds (and is fuzzed) on its own.
#include <boost/json/basic_parser_impl.hpp>
#include <cmath>

#include "control/action.hpp"
#include "core/text.hpp"

namespace kovi {
namespace {

enum class Field { none, Action, Token, Dx, Dy, Button, Double, Nx, Ny, Mon, Key, Keys, Text, Site, URL, Sent };

struct FieldName {
  std::string_view name;
  Field field;
};

constexpr FieldName fieldNames[] = {
    {"action", Field::Action}, {"token", Field::Token}, {"dx", Field::Dx},
    {"dy", Field::Dy},         {"button", Field::Button}, {"double", Field::Double},
    {"nx", Field::Nx},         {"ny", Field::Ny},       {"mon", Field::Mon},
    {"key", Field::Key},       {"keys", Field::Keys},   {"text", Field::Text},
    {"site", Field::Site},     {"url", Field::URL},     {"t", Field::Sent},
};

// The field names are all lower case, so an exact match is one with a
// lower-case key; any other spelling can only match without regard to case.
Field fieldFor(std::string_view key) {
  for (const auto& f : fieldNames)
    if (f.name == key) return f.field;
  for (const auto& f : fieldNames)
    if (equalsNoCase(f.name, key)) return f.field;
  return Field::none;
}

namespace json = boost::json;

// Applies each top-level key of one JSON object to the record in document
// order, so later duplicates override earlier ones and a null leaves the
// field as it was. Values of unknown keys are parsed and dropped.
class RecordHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  actionMsg record;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    return nested(ec);
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }

  bool on_array_begin(json::error_code& ec) {
    if (depth_ == 0) return fail(ec);  // the record itself must be an object
    if (depth_ == 1 && current_ == Field::Keys) {
      ++depth_;
      inKeys_ = true;
      keys_.clear();
      return true;
    }
    return nested(ec);
  }
  bool on_array_end(std::size_t, json::error_code&) {
    if (inKeys_ && depth_ == 2) {
      inKeys_ = false;
      record.Keys = std::move(keys_);
      keys_.clear();
    }
    --depth_;
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 1) part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 1) {
      part_.append(s.data(), s.size());
      current_ = fieldFor(part_);
      part_.clear();
    }
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    if (wantsString()) part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    if (depth_ == 0) return fail(ec);
    if (inKeys_ && depth_ == 2) {
      part_.append(s.data(), s.size());
      keys_.push_back(std::move(part_));
      part_.clear();
      return true;
    }
    if (depth_ != 1) return true;
    std::string* target = stringField();
    if (!target) return current_ == Field::none ? true : fail(ec);
    part_.append(s.data(), s.size());
    *target = std::move(part_);
    part_.clear();
    return true;
  }

  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(int64_t i, json::string_view, json::error_code& ec) {
    return number(static_cast<double>(i), ec);
  }
  bool on_uint64(uint64_t u, json::string_view, json::error_code& ec) {
    return number(static_cast<double>(u), ec);
  }
  bool on_double(double d, json::string_view, json::error_code& ec) { return number(d, ec); }

  bool on_bool(bool b, json::error_code& ec) {
    if (depth_ == 0 || (inKeys_ && depth_ == 2)) return fail(ec);
    if (depth_ != 1 || current_ == Field::none) return true;
    if (current_ != Field::Double) return fail(ec);
    record.Double = b;
    return true;
  }

  bool on_null(json::error_code& ec) {
    // A list holding null holds a non-string.
    if (depth_ == 0 || (inKeys_ && depth_ == 2)) return fail(ec);
    return true;
  }

  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  static bool fail(json::error_code& ec) {
    ec = json::error::syntax;  // any failure code; the caller only needs "invalid"
    return false;
  }

  // An object or array inside the record: fine under an unknown key, a wrong
  // type under a known one or inside "keys".
  bool nested(json::error_code& ec) {
    if ((depth_ == 1 && current_ != Field::none) || (inKeys_ && depth_ == 2)) return fail(ec);
    ++depth_;
    return true;
  }

  bool wantsString() const {
    return (inKeys_ && depth_ == 2) || (depth_ == 1 && current_ != Field::none);
  }

  std::string* stringField() {
    switch (current_) {
      case Field::Action: return &record.Action;
      case Field::Token: return &record.Token;
      case Field::Button: return &record.Button;
      case Field::Mon: return &record.Mon;
      case Field::Key: return &record.Key;
      case Field::Text: return &record.Text;
      case Field::Site: return &record.Site;
      case Field::URL: return &record.URL;
      default: return nullptr;
    }
  }

  bool number(double d, json::error_code& ec) {
    if (depth_ == 0 || (inKeys_ && depth_ == 2)) return fail(ec);
    if (depth_ != 1 || current_ == Field::none) return true;
    // The parser turns a literal beyond the double range into infinity.
    if (!std::isfinite(d)) return fail(ec);
    switch (current_) {
      case Field::Dx: record.Dx = d; return true;
      case Field::Dy: record.Dy = d; return true;
      case Field::Nx: record.Nx = d; return true;
      case Field::Ny: record.Ny = d; return true;
      case Field::Sent: record.Sent = d; return true;
      default: return fail(ec);
    }
  }

  std::size_t depth_ = 0;
  Field current_ = Field::none;
  bool inKeys_ = false;
  std::string part_;
  std::vector<std::string> keys_;
};

}  // namespace

std::optional<actionMsg> decodeActionMsg(std::string_view bytes) {
  json::parse_options options;  // strict JSON, valid UTF-8 only
  json::basic_parser<RecordHandler> parser(options);
  json::error_code ec;
  std::size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
  if (ec || !parser.done() || used != bytes.size()) return std::nullopt;
  return std::move(parser.handler().record);
}

}  // namespace kovi
