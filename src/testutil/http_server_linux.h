// A scripted HTTP/1.1 server on loopback for tests of HTTP clients (Linux): each
// request (headers and a Content-Length body) is handed to a handler that
// answers with raw bytes, stalls, drops the connection, answers before the
// request body has arrived, or streams a body that never ends (for at most
// a few seconds). Runs one thread per connection; Stop (or the destructor)
// closes everything and joins.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"

namespace kestrovan::testutil {

struct SeenRequest {
  std::string method, target, head;  // head: the request line and headers
  long long body_bytes = 0;
  int connection = 0;  // 1-based number of the connection it came on
};

struct Reply {
  std::string bytes;   // written as is
  bool close = false;  // close the connection after writing
  int stall_ms = 0;    // wait this long (or until Stop) before writing
  bool stall_forever = false;
  // After `bytes`, write this over and over until the client goes away,
  // Stop, or repeat_ms has passed (then the connection is closed): an
  // endless body.
  std::string repeat{};
  int repeat_ms = 10000;
};

class TestServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  explicit TestServer(Handler h) : handler_(std::move(h)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~TestServer() { Stop(); }

  int port() const { return port_; }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return conns_.load(); }
  // Answer each request as soon as its head is in, before reading its body
  // (the body is then read and dropped; the handler sees body_bytes 0).
  void AnswerBeforeBody(bool on) { early_ = on; }
  std::vector<SeenRequest> requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  void Stop() {
    if (stopping_.exchange(true)) return;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (accept_.joinable()) accept_.join();
    std::vector<std::thread> ts;
    {
      std::lock_guard lock(mu_);
      for (int c : open_) shutdown(c, SHUT_RDWR);
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
  }

 private:
  void AcceptLoop() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) < 0 || stopping_) return;
      if (!(p.revents & POLLIN)) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      int n = ++conns_;
      std::lock_guard lock(mu_);
      open_.push_back(c);
      threads_.emplace_back([this, c, n] { Serve(c, n); });
    }
  }

  bool ReadMore(int c, std::string* buf) {
    char tmp[65536];
    ssize_t r = recv(c, tmp, sizeof tmp, 0);
    if (r <= 0) return false;
    buf->append(tmp, static_cast<size_t>(r));
    return true;
  }

  void Serve(int c, int n) {
    std::string buf;
    while (!stopping_) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(c, &buf)) return Close(c);
      }
      SeenRequest req;
      req.connection = n;
      req.head = buf.substr(0, end);
      buf.erase(0, end + 4);
      size_t sp1 = req.head.find(' ');
      size_t sp2 = req.head.find(' ', sp1 + 1);
      req.method = req.head.substr(0, sp1);
      req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
      long long want = 0;
      std::string lower = base::AsciiLower(req.head);
      size_t cl = lower.find("\r\ncontent-length:");
      if (cl != std::string::npos) want = std::atoll(lower.c_str() + cl + 17);
      if (early_.load()) {
        {
          std::lock_guard lock(mu_);
          seen_.push_back(req);
        }
        Reply r = handler_(req);
        if (!Write(c, r.bytes)) return Close(c);
        if (r.close) return Close(c);
        while (static_cast<long long>(buf.size()) < want) {
          want -= static_cast<long long>(buf.size());
          buf.clear();
          if (!ReadMore(c, &buf)) return Close(c);
        }
        buf.erase(0, static_cast<size_t>(want));
        continue;
      }
      while (static_cast<long long>(buf.size()) < want) {
        req.body_bytes += static_cast<long long>(buf.size());
        want -= static_cast<long long>(buf.size());
        buf.clear();
        if (!ReadMore(c, &buf)) return Close(c);
      }
      req.body_bytes += want;
      buf.erase(0, static_cast<size_t>(want));
      {
        std::lock_guard lock(mu_);
        seen_.push_back(req);
      }
      Reply r = handler_(req);
      if (r.stall_forever || r.stall_ms > 0) {
        for (int waited = 0; !stopping_ && (r.stall_forever || waited < r.stall_ms); waited += 10) {
          usleep(10000);
        }
      }
      if (!Write(c, r.bytes)) return Close(c);
      if (!r.repeat.empty()) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.repeat_ms);
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
          if (!Write(c, r.repeat)) break;
        }
        return Close(c);
      }
      if (r.close) return Close(c);
    }
    Close(c);
  }

  bool Write(int c, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      if (stopping_) return false;
      pollfd p{c, POLLOUT, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t w = send(c, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

  void Close(int c) {
    std::lock_guard lock(mu_);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (*it == c) {
        open_.erase(it);
        break;
      }
    }
    close(c);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> early_{false};
  std::atomic<int> conns_{0};
  std::thread accept_;
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::vector<SeenRequest> seen_;
};

// A loopback listener whose queue is full and which never accepts: a
// connection attempt to it goes unanswered until the client gives up.
class UnansweredListener {
 public:
  UnansweredListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // These fill the queue; the kernel then drops further handshakes.
    for (int& f : fill_) {
      f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~UnansweredListener() {
    for (int f : fill_) close(f);
    close(fd_);
  }
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;

  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int fill_[3] = {-1, -1, -1};
};

// "HTTP/1.1 CODE REASON" with Content-Length and the body.
inline std::string Response(int code, const std::string& reason, const std::string& body,
                            const std::string& extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(code) + " " + reason +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" +
         body;
}

}  // namespace kestrovan::testutil
