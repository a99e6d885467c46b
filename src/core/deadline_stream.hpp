#pragma once
// A connection's socket with a deadline on every read and write, for Beast's
// and Asio's synchronous calls: each waits in poll() for what is left of the
// time, and fails with timed_out after it.
#include <poll.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace kovi {

class DeadlineStream {
 public:
  using Clock = std::chrono::steady_clock;
  using Socket = boost::asio::ip::tcp::socket;
  using executor_type = Socket::executor_type;
  using error_code = boost::system::error_code;

  // Puts the socket in non-blocking mode: a blocking send of more than the
  // free buffer waits inside the kernel until the peer reads, past any
  // deadline, however long poll() said the socket was writable.
  explicit DeadlineStream(Socket& socket) : socket_(socket) {
    error_code ec;
    socket_.non_blocking(true, ec);
  }
  executor_type get_executor() { return socket_.get_executor(); }
  void expiresAfter(std::chrono::milliseconds d) { deadline_ = Clock::now() + d; }
  void expiresAt(Clock::time_point t) { deadline_ = t; }
  // A descriptor that, once readable, ends a read's wait early with
  // `interrupted` (something else has to be sent); -1 for none.
  void wakeOn(int fd) { wake_ = fd; }

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    for (;;) {
      if (!wait(POLLIN, ec)) return 0;
      std::size_t n = socket_.read_some(buffers, ec);
      if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return n;
    }
  }
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    for (;;) {
      if (!wait(POLLOUT, ec)) return 0;
      std::size_t n = socket_.write_some(buffers, ec);
      if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return n;
    }
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  bool wait(short events, error_code& ec) {
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) {
        ec = boost::asio::error::timed_out;
        return false;
      }
      pollfd p[2] = {{socket_.native_handle(), events, 0}, {wake_, POLLIN, 0}};
      nfds_t n = wake_ >= 0 && (events & POLLIN) ? 2 : 1;
      int r = ::poll(p, n, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
      if (r > 0 && p[0].revents == 0) {
        ec = boost::asio::error::interrupted;
        return false;
      }
      if (r > 0) return true;  // ready, or hung up: the call itself tells which
      if (r < 0 && errno != EINTR) {
        ec = error_code(errno, boost::system::system_category());
        return false;
      }
    }
  }

  Socket& socket_;
  Clock::time_point deadline_ = Clock::now();
  int wake_ = -1;
};

}  // namespace kovi
