#include "core/csv.h"

namespace zentrel::csv {

Result<std::vector<Record>> Read(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<Record> records;
  Record record;
  std::string field;
  size_t i = 0;
  const size_t n = text.size();
  auto endRecord = [&]() -> Status {
    record.push_back(std::move(field));
    field.clear();
    if (!records.empty() && record.size() != records.front().size()) {
      return Errorf("record %zu has %zu fields, the first has %zu", records.size() + 1,
                    record.size(), records.front().size());
    }
    records.push_back(std::move(record));
    record.clear();
    return Ok();
  };
  while (i < n) {
    // Blank lines between records are not records.
    if (record.empty() && (text[i] == '\n' || text[i] == '\r')) {
      ++i;
      continue;
    }
    // One field starts here.
    if (text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= n) {
          return Errorf("record %zu has a quote that is never closed", records.size() + 1);
        }
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(text[i++]);
      }
      if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        return Errorf("record %zu has text after a closing quote", records.size() + 1);
      }
    } else {
      while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        field.push_back(text[i++]);
      }
    }
    if (i >= n) break;
    if (text[i] == ',') {
      ++i;
      record.push_back(std::move(field));
      field.clear();
      if (i >= n) break;  // a trailing comma: one more empty field
      continue;
    }
    // A line break ends the record: "\n" or "\r\n" (a lone "\r" too).
    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    ++i;
    RETURN_IF_ERROR(endRecord());
  }
  // The last record, unless the text ended with its line break.
  if (!record.empty() || !field.empty() ||
      (n > 0 && text[n - 1] != '\n' && text[n - 1] != '\r')) {
    RETURN_IF_ERROR(endRecord());
  }
  return records;
}

}  // namespace zentrel::csv
