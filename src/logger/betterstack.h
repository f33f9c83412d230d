// BetterStackWriter ships log lines to the remote log-ingestion service in batches: every
// 2 seconds, or at once when more than 100 KiB are waiting. Never one request per line.
//
// Thread-safety: Write and Flush may be called from any thread; the buffer is guarded by
// mu_. Sends happen outside the lock on the timer thread or a detached sender, each with its
// own copy of the bytes. Failed sends are dropped, never retried.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zentrel::logger {

class BetterStackWriter {
 public:
  static constexpr size_t kMaxBuffered = 102400;
  static constexpr std::chrono::milliseconds kFlushInterval{2000};

  // An empty host means the build's default ingestion URL.
  BetterStackWriter(std::string host, std::string token);
  ~BetterStackWriter();  // stops the timer and sends what is left
  BetterStackWriter(const BetterStackWriter&) = delete;
  BetterStackWriter& operator=(const BetterStackWriter&) = delete;

  // Appends bytes (one or more JSON lines). Always reports every byte written.
  size_t Write(std::string_view bytes);
  void Flush();

  const std::string& Host() const { return host_; }
  const std::string& Token() const { return token_; }

 private:
  void send(std::string body) const;
  void timerLoop();

  const std::string host_;
  const std::string token_;
  std::mutex mu_;
  std::string buffer_;  // GUARDED_BY(mu_)
  std::chrono::steady_clock::time_point nextFlush_;  // GUARDED_BY(mu_)
  bool stopping_ = false;  // GUARDED_BY(mu_)
  std::condition_variable wake_;
  std::thread timer_;
};

}  // namespace zentrel::logger
