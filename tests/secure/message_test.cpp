#include "secure/message.hpp"

#include <gtest/gtest.h>

namespace kovi::secure {
namespace {

TEST(SecureMessage, JsonAndPictureRoundTrip) {
  const std::string record = jsonInner(R"({"ack":"key"})");
  auto j = readInner(record);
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

// A file piece's head is big-endian, so the page's DataView writes it as is.
TEST(SecureMessage, FilePieceRoundTrip) {
  std::string plain = fileInner(0x01020304, 0x0000000500000007ULL, "data");
  EXPECT_EQ(plain, std::string("\x03\x01\x02\x03\x04\x00\x00\x00\x05\x00\x00\x00\x07", 13) + "data");
  auto in = readInner(plain);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->kind, Kind::file);
  EXPECT_EQ(in->fileId, 0x01020304u);
  EXPECT_EQ(in->offset, 0x0000000500000007ULL);
  EXPECT_EQ(in->data, "data");
  auto empty = readInner(fileInner(0, 0, ""));
  ASSERT_TRUE(empty) << "an empty piece is well formed";
  EXPECT_TRUE(empty->data.empty());
}

// A record's padding: whole blocks of spaces, which the reader leaves out.
TEST(SecureMessage, JsonRecordsFillWholeBlocks) {
  struct Case {
    std::size_t json, plain;
  } cases[] = {{8, 128}, {28, 128}, {29, 128}, {126, 128}, {127, 128}, {128, 256}, {300, 384}, {2047, 2048}};
  for (auto c : cases) {
    std::string json = "{\"t\":\"" + std::string(c.json - 8, 'x') + "\"}";
    ASSERT_EQ(json.size(), c.json);
    std::string plain = jsonInner(json);
    EXPECT_EQ(plain.size(), c.plain) << c.json;
    EXPECT_EQ(plain.size(), 1 + json.size() + jsonPadding(json.size()).size()) << c.json;
    EXPECT_EQ(plain.find_first_not_of(' ', 1 + json.size()), std::string::npos) << c.json;
    auto in = readInner(plain);
    ASSERT_TRUE(in) << c.json;
    EXPECT_EQ(in->json, json);
  }
  // Unpadded, or padded further than a block, a record reads the same.
  const std::string bare = "\x01{}", padded = bare + std::string(500, ' '), blank = "\x01" + std::string(127, ' ');
  EXPECT_EQ(readInner(bare)->json, "{}");
  EXPECT_EQ(readInner(padded)->json, "{}");
  EXPECT_EQ(readInner(blank)->json, "");
}

TEST(SecureMessage, RefusesWhatItCannotRead) {
  struct Case {
    std::string plain;
    const char* why;
  } cases[] = {{"", "empty"},
               {"\x04{}", "unknown kind"},
               {std::string("\x03\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", 12), "file piece cut in its head"},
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
