// A reader of comma-separated values with standard quoting: fields in double quotes may hold
// commas, line breaks and doubled quotes (""), records end at LF or CRLF, and a UTF-8 byte
// order mark at the start is dropped. Every record must have as many fields as the first,
// so a short or long line is refused rather than read into the wrong columns.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zentrel::csv {

using Record = std::vector<std::string>;

// The records of `text`; a blank line at the very end is not a record. Errors name the
// record (counted from 1): a field count that differs from the first record's, a quote that
// is never closed, or text after a closing quote.
Result<std::vector<Record>> Read(std::string_view text);

}  // namespace zentrel::csv
