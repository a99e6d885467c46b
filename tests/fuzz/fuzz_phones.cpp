// The remembered phones' file reader on arbitrary bytes: what it accepts
// keeps every rule, and writes out and reads back the same.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "control/phone_file.hpp"

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = kovi::parsePhonesFile(bytes, 1000);
  if (!read) {
    CHECK(read.phones.empty());
    return 0;
  }
  const auto* phones = &read.phones;
  CHECK(phones->size() <= kovi::maxRememberedPhones);
  std::set<std::string> ids;
  for (const auto& p : *phones) {
    CHECK(kovi::validPhoneId(p.id) && kovi::validPhoneName(p.name) && kovi::validPhoneAddress(p.address));
    CHECK(p.added >= 0 && p.lastSeen >= 0);
    CHECK(ids.insert(p.id).second);
  }
  auto again = kovi::parsePhonesFile(kovi::phonesFileText(*phones, 1000), 1000);
  CHECK(again && again.phones == *phones);
  CHECK(!kovi::parsePhonesFile(kovi::phonesFileText(*phones, 1001), 1000));
  return 0;
}
