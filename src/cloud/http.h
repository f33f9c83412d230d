// A small HTTP client over libcurl for talking to the tenant's cloud server.
//
// Every call names its own time limit; nothing waits without end. Plain http:// is used
// only for this computer (loopback addresses); any other address must be https://, with
// the server's certificate and host name checked, or the request is refused before it is
// sent. Answers are read up to a limit (kMaxResponseBody by default); a longer answer is
// reported as a read failure rather than held in memory.
//
// A transport failure (no connection, name lookup, time limit, TLS) is an error that wraps
// errNetwork; an HTTP status, whatever it is, is a response.
//
// Thread-safety: Send may be called from any thread; each call uses its own curl handle.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace zentrel::cloud {

// Wrapped by every transport failure of Send.
extern const Error errNetwork;

inline constexpr size_t kMaxResponseBody = 4 * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;
  bool hasBody = false;
  std::vector<std::pair<std::string, std::string>> headers;

  // Sets a header to exactly one value, replacing any earlier value (names compare
  // without regard to case).
  void SetHeader(const std::string& name, const std::string& value);
  void DelHeader(const std::string& name);
  // The header's value, or "" when it is not set.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  void SetBody(std::string text) {
    body = std::move(text);
    hasBody = true;
  }
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Response headers, names lower-cased.
  std::vector<std::pair<std::string, std::string>> headers;
  // Set when the body could not be read whole (for example, it was over the limit).
  std::string readError;

  std::string Header(const std::string& name) const;
};

// Refuses addresses the terminal must not send to: anything but http(s), and plain http
// to a host other than this computer. The message says what to do.
Status checkCloudURL(const std::string& url);
// True for localhost, 127.0.0.0/8 and ::1.
bool isLoopbackHost(const std::string& host);

Result<HttpResponse> Send(const HttpRequest& request, std::chrono::milliseconds timeout,
                          size_t maxBody = kMaxResponseBody);

// The path segment escaped for use in a URL ("a b/c" -> "a%20b%2Fc").
std::string escapePathSegment(const std::string& segment);

}  // namespace zentrel::cloud
