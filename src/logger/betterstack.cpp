#include "logger/betterstack.h"

#include <curl/curl.h>

#include <system_error>
#include <utility>

namespace zentrel::logger {
namespace {

#ifndef ZENTREL_BETTERSTACK_DEFAULT_HOST
#define ZENTREL_BETTERSTACK_DEFAULT_HOST "https://in.logs.betterstack.com"
#endif

constexpr long kSendTimeoutMs = 10000;

size_t discardBody(char* /*data*/, size_t size, size_t count, void* /*user*/) {
  return size * count;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One POST of a batch. The response is not read and a failure loses the batch: lines are
// never sent twice. Takes everything by value so detached senders outlive the writer.
void postBatch(const std::string& host, const std::string& token, const std::string& body) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return;
  const std::string auth = "Authorization: Bearer " + token;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, auth.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  // Without this libcurl waits for a "100 Continue" before sending batches above 1 KiB.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, host.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kSendTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
  curl_easy_perform(curl);  // failures are dropped on purpose

  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace

BetterStackWriter::BetterStackWriter(std::string host, std::string token)
    : host_(host.empty() ? std::string(ZENTREL_BETTERSTACK_DEFAULT_HOST) : std::move(host)),
      token_(std::move(token)) {
  // Without a token nothing is ever sent, so there is no timer either.
  if (token_.empty()) return;
  initCurlOnce();
  nextFlush_ = std::chrono::steady_clock::now() + kFlushInterval;
  timer_ = std::thread([this] { timerLoop(); });
}

BetterStackWriter::~BetterStackWriter() {
  if (timer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    timer_.join();
  }
  Flush();
}

size_t BetterStackWriter::Write(std::string_view bytes) {
  if (token_.empty()) return bytes.size();
  std::string batch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    buffer_.append(bytes);
    if (buffer_.size() > kMaxBuffered) {
      batch.swap(buffer_);
      nextFlush_ = std::chrono::steady_clock::now() + kFlushInterval;
    }
  }
  if (!batch.empty()) {
    try {
      // The sender owns copies of everything it needs; the writer may be gone before it ends.
      std::thread([host = host_, token = token_, body = std::move(batch)] {
        postBatch(host, token, body);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this batch is lost, like any failed send.
    }
  }
  return bytes.size();
}

void BetterStackWriter::Flush() {
  std::string batch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    batch.swap(buffer_);
    nextFlush_ = std::chrono::steady_clock::now() + kFlushInterval;
  }
  if (!batch.empty()) send(std::move(batch));
}

void BetterStackWriter::send(std::string body) const { postBatch(host_, token_, body); }

void BetterStackWriter::timerLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (std::chrono::steady_clock::now() >= nextFlush_) {
      lock.unlock();
      Flush();  // moves nextFlush_ 2 s on
      lock.lock();
      continue;
    }
    // A Write that sent a full batch moves nextFlush_ later; waking at the old time just
    // waits again.
    wake_.wait_until(lock, nextFlush_);
  }
}

}  // namespace zentrel::logger
