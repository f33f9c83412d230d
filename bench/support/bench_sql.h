// Small tools the database benchmarks share: stop on any failure with its message, run a
// statement, write a stored time a number of seconds after a start, and time a call.
//
// Thread-safety: single-threaded benchmark programs only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/sqlite.h"

namespace zentrel::bench {

inline void check(const Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().Message().c_str());
    std::exit(1);
  }
}

template <typename T>
T checked(Result<T> r, const char* what) {
  check(r.ok() ? Ok() : Status(r.error()), what);
  return std::move(r).value();
}

inline void run(db::Connection& conn, const std::string& sql) {
  auto r = conn.Run(sql);
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n%s\n", sql.c_str(), r.error().Message().c_str());
    std::exit(1);
  }
}

// SQL for the stored UTC time `offsetExpr` seconds after `first` ("YYYY-MM-DD HH:MM:SS").
inline std::string createdAt(const char* first, const std::string& offsetExpr) {
  return "strftime('%Y-%m-%d %H:%M:%S', '" + std::string(first) + "', '+' || (" + offsetExpr +
         ") || ' seconds') || '+00:00'";
}

// The start of a recursive CTE counting i from 0 up to the number that follows it.
inline const std::string kCountTo =
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ";

inline double medianMs(int runs, const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace zentrel::bench
