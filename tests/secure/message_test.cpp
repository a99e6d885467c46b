#include "secure/message.hpp"

#include <gtest/gtest.h>

namespace kovi::secure {
namespace {

TEST(SecureMessage, JsonAndPictureRoundTrip) {
  auto j = readInner(jsonInner(R"({"ack":"key"})"));
  ASSERT_TRUE(j);
  EXPECT_EQ(j->kind, Kind::json);
  EXPECT_EQ(j->json, R"({"ack":"key"})");

  std::string jpeg = std::string("\xFF\xD8", 2) + std::string(1000, '\x01') + std::string("\xFF\xD9", 2);
  auto head = pictureHead("\"abc-7\"");
  ASSERT_TRUE(head);
  std::string plain = *head + jpeg;
  auto p = readInner(plain);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, Kind::picture);
  EXPECT_EQ(p->tag, "\"abc-7\"");
  EXPECT_EQ(p->jpeg, jpeg);
}

TEST(SecureMessage, RefusesWhatItCannotRead) {
  struct Case {
    std::string plain;
    const char* why;
  } cases[] = {{"", "empty"},
               {"\x03{}", "unknown kind"},
               {"{\"action\":\"key\"}", "bare JSON, no kind"},
               {std::string("\x02", 1), "picture without a tag length"},
               {std::string("\x02\x05" "abc", 5), "tag past the end"}};
  for (const auto& c : cases) EXPECT_FALSE(readInner(c.plain)) << c.why;
  EXPECT_FALSE(pictureHead(std::string(256, 't'))) << "a tag of more than 255 bytes";
  auto empty = readInner(std::string("\x02\x00", 2));
  ASSERT_TRUE(empty) << "an empty tag and picture are well formed";
  EXPECT_TRUE(empty->tag.empty());
}

}  // namespace
}  // namespace kovi::secure
