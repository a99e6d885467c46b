// Decoding of the action record; kept apart from the dispatcher so that it
// builds (and is fuzzed) on its own.
#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <limits>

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

// The question's fields of a record, with the answers a JSON value gives:
// whether the document is an object, and each field's last exact key.
class QuestionHandler {
 public:
  bool object = false;
  bool asks = false;
  bool media = false;
  bool clip = false;
  bool rtc = false;
  std::string action;
  recordQuestion question;

  void objectBegin() {
    if (depth_++ == 0) object = true;
  }
  void arrayBegin() { ++depth_; }
  void end() { --depth_; }

  void keyPart(json::string_view s) {
    if (depth_ == 1) key_.append(s.data(), s.size());
  }
  void key(json::string_view s) {
    if (depth_ != 1) return;
    key_.append(s.data(), s.size());
    text_ = nullptr;
    current_ = nullptr;
    if (key_ == "media") media = true;
    if (key_ == "clip") clip = true;
    if (key_ == "rtc") rtc = true;
    if (key_ == "action") {
      text_ = &action;
    } else if (key_ == "get") {
      asks = true;
      text_ = &question.get;
    } else if (key_ == "mon") {
      text_ = &question.mon;
    } else if (key_ == "have") {
      text_ = &question.have;
    } else if (key_ == "crop") {
      text_ = &question.crop;
    } else if (key_ == "w") {
      current_ = &question.w;
    } else if (key_ == "q") {
      current_ = &question.q;
    }
    if (text_) text_->clear();
    if (current_) *current_ = 0;
    key_.clear();
  }

  void stringPart(json::string_view s) {
    if (depth_ == 1 && text_) part_.append(s.data(), s.size());
  }
  void string(json::string_view s) {
    if (depth_ != 1 || !text_) return;
    part_.append(s.data(), s.size());
    *text_ = std::move(part_);
    part_.clear();
  }
  void integer(int64_t i) {
    if (depth_ == 1 && current_) *current_ = i;
  }
  // Truncated, and held to int64's range: a cast beyond it is undefined.
  void real(double d) {
    if (depth_ != 1 || !current_) return;
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (!(d < limit)) *current_ = std::numeric_limits<int64_t>::max();
    else if (d < -limit) *current_ = std::numeric_limits<int64_t>::min();
    else *current_ = static_cast<int64_t>(d);
  }

 private:
  std::size_t depth_ = 0;
  std::string key_;
  std::string part_;
  std::string* text_ = nullptr;
  int64_t* current_ = nullptr;
};

// Both readings of one record in one parse: the action record's, which stops
// at its first fault, and the question's, which reads to the end.
class SocketRecordHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  RecordHandler record;
  bool recordValid = true;
  QuestionHandler question;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    step([&] { return record.on_object_begin(ec_); });
    question.objectBegin();
    return true;
  }
  bool on_object_end(std::size_t n, json::error_code&) {
    step([&] { return record.on_object_end(n, ec_); });
    question.end();
    return true;
  }
  bool on_array_begin(json::error_code&) {
    step([&] { return record.on_array_begin(ec_); });
    question.arrayBegin();
    return true;
  }
  bool on_array_end(std::size_t n, json::error_code&) {
    step([&] { return record.on_array_end(n, ec_); });
    question.end();
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t n, json::error_code&) {
    step([&] { return record.on_key_part(s, n, ec_); });
    question.keyPart(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t n, json::error_code&) {
    step([&] { return record.on_key(s, n, ec_); });
    question.key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t n, json::error_code&) {
    step([&] { return record.on_string_part(s, n, ec_); });
    question.stringPart(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t n, json::error_code&) {
    step([&] { return record.on_string(s, n, ec_); });
    question.string(s);
    return true;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(int64_t i, json::string_view s, json::error_code&) {
    step([&] { return record.on_int64(i, s, ec_); });
    question.integer(i);
    return true;
  }
  // A JSON value holds it as unsigned, which the question reads as 0, as
  // it reads a bool or null: its key left it so.
  bool on_uint64(uint64_t u, json::string_view s, json::error_code&) {
    step([&] { return record.on_uint64(u, s, ec_); });
    return true;
  }
  bool on_double(double d, json::string_view s, json::error_code&) {
    step([&] { return record.on_double(d, s, ec_); });
    question.real(d);
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    step([&] { return record.on_bool(b, ec_); });
    return true;
  }
  bool on_null(json::error_code&) {
    step([&] { return record.on_null(ec_); });
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  template <typename Step>
  void step(Step record) {
    if (recordValid) recordValid = record();
  }
  json::error_code ec_;  // the record's fault, which ends only the record
};

}  // namespace

socketRecord decodeSocketRecord(std::string_view bytes) {
  json::parse_options options;  // as decodeActionMsg's
  json::basic_parser<SocketRecordHandler> parser(options);
  json::error_code ec;
  std::size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
  socketRecord out;
  if (ec || !parser.done() || used != bytes.size()) return out;
  SocketRecordHandler& h = parser.handler();
  out.object = h.question.object;
  if (!out.object) return out;
  if (h.question.asks) out.question = std::move(h.question.question);
  out.media = h.question.media;
  out.clip = h.question.clip;
  out.rtc = h.question.rtc;
  out.actionText = std::move(h.question.action);
  if (h.recordValid) out.action = std::move(h.record.record);
  return out;
}

std::optional<actionMsg> decodeActionMsg(std::string_view bytes) {
  json::parse_options options;  // strict JSON, valid UTF-8 only
  json::basic_parser<RecordHandler> parser(options);
  json::error_code ec;
  std::size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
  if (ec || !parser.done() || used != bytes.size()) return std::nullopt;
  return std::move(parser.handler().record);
}

}  // namespace kovi
