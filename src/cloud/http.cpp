/*
 * Sends one HTTP request per call through a fresh curl handle. Send first vets the address with
 * checkCloudURL, then builds the header list. It points curl's body callback at a size-capped Sink
 * and its header callback at the response's header list. It returns either an error wrapping
 * errNetwork or an HttpResponse. Request header lookups ignore case, while response headers are
 * stored lower-cased, so HttpResponse::Header only lowers the name it is asked for.
 */
#include "cloud/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/text.h"

namespace zentrel::cloud {

const Error errNetwork("network error");

namespace {

bool sameName(const std::string& a, const std::string& b) { return LowerASCII(a) == LowerASCII(b); }

// curl_global_init is not thread-safe and must run before any handle is made; call_once makes that
// hold when Send runs on several threads at once.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where writeBody collects the body; overflow records that the cap, not the network, ended the
// transfer, which Send checks after perform.
struct Sink {
  std::string* body;
  size_t maxBody;
  bool overflow = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // With maxBody 10 and 8 bytes held, a 3-byte chunk overflows (11 > 10) and none of it is kept.
  if (sink->body->size() + n > sink->maxBody) {
    sink->overflow = true;
    return 0;  // stops the transfer: an answer this long is not read into memory
  }
  sink->body->append(data, n);
  return n;
}

size_t writeHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  // A new status line (after a redirect or 100 Continue) starts a fresh header set.
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = LowerASCII(line.substr(0, colon));
  std::string value = line.substr(colon + 1);
  // Trims blanks in front and the CRLF behind: "Content-Type:  text/plain\r\n" gives "text/plain";
  // a value of only blanks gives "".
  size_t b = value.find_first_not_of(" \t");
  size_t e = value.find_last_not_of(" \t\r\n");
  value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
  headers->emplace_back(std::move(name), std::move(value));
  return n;
}

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Deleting first keeps one entry per name, so SetHeader("content-type", ...) replaces an earlier
// "Content-Type".
void HttpRequest::SetHeader(const std::string& name, const std::string& value) {
  DelHeader(name);
  headers.emplace_back(name, value);
}

void HttpRequest::DelHeader(const std::string& name) {
  std::erase_if(headers, [&](const auto& h) { return sameName(h.first, name); });
}

std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& h : headers) {
    if (sameName(h.first, name)) return h.second;
  }
  return "";
}

bool HttpRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return sameName(h.first, name); });
}

std::string HttpResponse::Header(const std::string& name) const {
  const std::string want = LowerASCII(name);
  for (const auto& h : headers) {
    if (h.first == want) return h.second;
  }
  return "";
}

bool isLoopbackHost(const std::string& hostIn) {
  std::string host = LowerASCII(hostIn);
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  size_t pos = 0;
  while (pos <= host.size()) {
    size_t dot = host.find('.', pos);
    std::string part = host.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
        std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return parts == 4;
}

Status checkCloudURL(const std::string& url) {
  const std::string l = LowerASCII(url);
  std::string rest;
  bool plain = false;
  if (l.rfind("https://", 0) == 0) {
    rest = url.substr(8);
  } else if (l.rfind("http://", 0) == 0) {
    rest = url.substr(7);
    plain = true;
  } else {
    return Errorf("the cloud address %s is not an http(s) address", Quote(url).c_str());
  }
  if (!plain) return Ok();
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string::npos)
    authority = authority.substr(at + 1);
  std::string host;
  // A bracketed IPv6 host keeps its brackets ("[::1]:8080" gives "[::1]"); otherwise the port
  // after the first colon is cut off.
  if (!authority.empty() && authority.front() == '[') {
    host = authority.substr(0, authority.find(']') + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (isLoopbackHost(host)) return Ok();
  return Errorf(
      "refusing to send to %s: the cloud address must start with https:// (plain http:// is only "
      "allowed for this computer)",
      Quote(host).c_str());
}

Result<HttpResponse> Send(const HttpRequest& request, std::chrono::milliseconds timeout,
                          size_t maxBody) {
  RETURN_IF_ERROR(checkCloudURL(request.url));
  globalInit();
  std::unique_ptr<CURL, CurlFree> h(curl_easy_init());
  if (!h) return Error("could not start an HTTP request");
  CURL* c = h.get();

  HttpResponse response;
  Sink sink{&response.body, maxBody};
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Headers go in the order they were set; the empty "Expect:" entry, and "Content-Type:" when
  // there is no body, tell curl to send no such header.
  curl_slist* raw = nullptr;
  for (const auto& [name, value] : request.headers) {
    raw = curl_slist_append(raw, (name + ": " + value).c_str());
  }
  // curl adds "Expect: 100-continue" to larger bodies; a plain request is simpler to serve.
  raw = curl_slist_append(raw, "Expect:");
  if (!request.hasBody && !request.HasHeader("Content-Type"))
    raw = curl_slist_append(raw, "Content-Type:");
  std::unique_ptr<curl_slist, SlistFree> headers(raw);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so a 3xx comes back as a response and only the address checked
  // above is contacted.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, writeHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.hasBody) {
    // Giving the size keeps a body with NUL bytes whole; curl reads request.body in place, which
    // lives until perform returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }

  CURLcode rc = curl_easy_perform(c);
  // An overflow is reported as a response, not as errNetwork: the status is kept, the partial body
  // dropped and readError set.
  if (rc == CURLE_WRITE_ERROR && sink.overflow) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.body.clear();
    response.readError = Format("the cloud's answer is longer than %zu bytes", maxBody);
    return response;
  }
  if (rc != CURLE_OK) {
    // curl's own detailed message is preferred when it wrote one; the query string is left out of
    // the URL shown.
    std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    return Error::Wrap(Format("%s %s: %s", request.method.c_str(),
                              request.url.substr(0, request.url.find('?')).c_str(), text.c_str()),
                       errNetwork);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

// Only unreserved ASCII characters stay as they are; every other byte, each byte of UTF-8
// included, becomes %XX in upper-case hex.
std::string escapePathSegment(const std::string& segment) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : segment) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

}  // namespace zentrel::cloud
