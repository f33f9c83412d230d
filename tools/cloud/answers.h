// How zentrel-cloud's request handlers answer: a JSON body with its status, a refusal as
// {"error": "..."}, and a storage failure as the status it stands for (413 for a record over
// its bound, 503 with "Retry-After" when the database is busy, else 500, logged with
// `what`; the caller never sees the storage's own words).
//
// Thread-safety: free functions on the answer they are given.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/result.h"

namespace httplib {
struct Response;
}

namespace zentrel::cloudserver::answers {

void reply(httplib::Response& res, int status, const nlohmann::json& body);
void refuse(httplib::Response& res, int status, const std::string& message);
// `tooLarge` is what a 413 says; `what` names the failed work in the log.
void failStorage(httplib::Response& res, const Error& e, const std::string& tooLarge,
                 const char* what);

}  // namespace zentrel::cloudserver::answers
