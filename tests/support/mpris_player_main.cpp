// The tests' MPRIS player as a program of its own, for the browser tests:
//   kovi_mpris_player <bus address>
// Prints "ready" once it owns its name, then each call it gets, one a line.
// Reads lines from standard input: "title T", "artist A", "art URL",
// "length SECONDS" (each kept for the next "track"), "track" (sends the
// track) and "status Playing|Paused|Stopped".
#include <atomic>
#include <iostream>
#include <string>
#include <thread>

#include "mpris_player.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kovi_mpris_player <bus address>\n";
    return 2;
  }
  kovi::test::MprisPlayer player(argv[1]);
  if (!player.ok()) {
    std::cerr << "the player's name was not taken\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::atomic<bool> done{false};
  std::thread calls([&] {
    size_t shown = 0;
    while (!done) {
      auto all = player.calls();
      for (; shown < all.size(); ++shown) std::cout << all[shown] << std::endl;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  kovi::test::MprisTrack track;
  for (std::string line; std::getline(std::cin, line);) {
    std::string word = line.substr(0, line.find(' '));
    std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
    if (word == "title") track.title = rest;
    else if (word == "artist") track.artist = rest;
    else if (word == "art") track.artUrl = rest;
    else if (word == "length") track.lengthUs = std::stoll(rest) * 1'000'000;
    else if (word == "track") player.setTrack(track);
    else if (word == "status") player.setStatus(rest);
  }
  done = true;
  calls.join();
  return 0;
}
