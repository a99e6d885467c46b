// The one record loop: what a socket sends reaches the laptop in the order
// sent, whether it is an action or one of the media card's commands.
#include "control/record_source.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/input_backend.hpp"
#include "media/hub.hpp"
#include "media/sound.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;

// What reached the desktop and the sound tool, in order. A key holds its
// run until the socket has nothing more to read, so that whatever runs
// without waiting its turn shows up before it.
struct Laptop {
  std::mutex mu;
  std::condition_variable cv;
  bool drained = false;
  std::vector<std::string> log;

  void add(std::string line) {
    std::lock_guard lock(mu);
    log.push_back(std::move(line));
  }
  void drain() {
    std::lock_guard lock(mu);
    drained = true;
    cv.notify_all();
  }
  void awaitDrained() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return drained; });
  }
};

class Desktop final : public InputBackend {
 public:
  explicit Desktop(Laptop& l) : l_(l) {}
  bool key(const std::string& name) override {
    l_.awaitDrained();
    l_.add("key " + name);
    return true;
  }
  bool move(int64_t, int64_t) override { return other(); }
  bool clickAt(int64_t, int64_t) override { return other(); }
  bool click(const std::string&, bool) override { return other(); }
  bool scroll(int64_t) override { return other(); }
  bool hotkey(const std::vector<std::string>&) override { return other(); }
  bool type(const std::string&) override { return other(); }
  bool moveTo(int64_t, int64_t) override { return other(); }
  bool button(const std::string&, bool) override { return other(); }
  bool scrollSideways(int64_t) override { return other(); }

 private:
  bool other() {
    l_.add("other input");
    return true;
  }
  Laptop& l_;
};

class Sound final : public media::SoundTool {
 public:
  explicit Sound(Laptop& l) : l_(l) {}
  std::string name() const override { return "wpctl"; }
  std::optional<media::SinkVolume> read() override { return media::SinkVolume{40, false}; }
  bool setPercent(int percent) override {
    l_.add("volume " + std::to_string(percent));
    return true;
  }
  bool setMuted(bool muted) override {
    l_.add(muted ? "mute" : "unmute");
    return true;
  }

 private:
  Laptop& l_;
};

// A plain socket's records, read one by one, each flushed to the lane
// before the next as a reader does before it waits.
class Socket final : public RecordSource {
 public:
  Socket(Laptop& l, std::deque<std::string> records) : l_(l), records_(std::move(records)) {}
  std::optional<std::string_view> next(const WhileWaiting& waiting) override {
    if (!waiting.before()) return std::nullopt;
    if (records_.empty()) {
      l_.drain();
      return std::nullopt;
    }
    current_ = std::move(records_.front());
    records_.pop_front();
    return current_;
  }
  void acknowledge(std::string_view ack, std::size_t count) override {
    std::lock_guard lock(mu_);
    acks_.insert(acks_.end(), count, std::string(ack));
  }
  bool send(const std::vector<std::string>&) override { return true; }
  std::optional<std::vector<std::string>> forCard(MediaFeed& media, std::string_view bytes,
                                                  const socketRecord&) override {
    return media.take(bytes);
  }
  std::vector<std::string> acks() {
    std::lock_guard lock(mu_);
    return acks_;
  }

 private:
  Laptop& l_;
  std::deque<std::string> records_;
  std::string current_;
  std::mutex mu_;
  std::vector<std::string> acks_;
};

TEST(RecordLoop, MediaCommandsTakeTheirTurnBehindTheActionsSentBefore) {
  struct Case {
    const char* name;
    std::deque<std::string> records;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a volume key, then the slider",
       {R"({"action":"key","key":"vol_up"})", R"({"media":"volume","percent":30})"},
       {"key volumeup", "volume 30"}},
      {"the slider between two keys",
       {R"({"action":"key","key":"vol_up"})", R"({"media":"mute","muted":true})",
        R"({"action":"key","key":"mute_sys"})"},
       {"key volumeup", "mute", "key volumemute"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Laptop laptop;
    setInputBackend(std::make_unique<Desktop>(laptop));
    media::HubParts parts;
    parts.sound = std::make_unique<Sound>(laptop);
    media::MediaHub hub(std::move(parts));
    media::installMediaHub(&hub);
    Socket socket(laptop, c.records);
    serveRecords(socket);
    media::installMediaHub(nullptr);
    setInputBackend(nullptr);

    EXPECT_EQ(laptop.log, c.want);
    // The keys are acknowledged; a command is not an action and is not.
    for (const auto& ack : socket.acks()) EXPECT_EQ(ack, R"({"ack":"key"})");
    EXPECT_EQ(socket.acks().size(), c.want.size() - 1);
  }
}

}  // namespace
}  // namespace kovi
