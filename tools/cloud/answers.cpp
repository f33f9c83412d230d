/*
 * Turns a handler's outcome into a JSON HTTP answer: a body with its status, an {"error": ...}
 * refusal, or a storage error mapped to 413, 503 or a logged 500.
 */
#include "answers.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "sql.h"
#include "storage.h"

namespace zentrel::cloudserver::answers {

void reply(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  // Compact output; invalid UTF-8 in strings is replaced with U+FFFD instead of throwing, so
  // dumping the body cannot fail.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& message) {
  reply(res, status, {{"error", message}});
}

void failStorage(httplib::Response& res, const Error& e, const std::string& tooLarge,
                 const char* what) {
  if (e.Is(errRecordTooLarge)) return refuse(res, 413, tooLarge);
  if (e.Is(errBusy)) {
    res.set_header("Retry-After", "1");
    return refuse(res, 503, "the cloud is busy; try again");
  }
  // Only the log gets the storage error; the client gets a generic message.
  logger::Error(what, {logger::Err(e)});
  refuse(res, 500, "the cloud could not complete this request");
}

}  // namespace zentrel::cloudserver::answers
