// Operations for receipts on paper: the page draws the receipt picture, the program
// prints it on the default printer, or saves it in the user's pictures folder when there
// is none, and says which it did.
#include <nlohmann/json.hpp>

#include "app/printing_ops.h"
#include "app/binding.h"
#include "platform/printer.h"

namespace zentrel {

namespace {

// Standard Base64 with padding; everything up to the first comma is dropped first, so a
// data link ("data:image/png;base64,...") is taken as it is.
Result<std::string> decodeBase64(std::string_view text) {
  if (size_t comma = text.find(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return Error("the receipt image is not valid Base64");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<size_t>(k)];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = pad > 0 ? -1 : value(c);
      if (v[k] < 0) return Error("the receipt image is not valid Base64");
    }
    uint32_t n = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                 (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";

}  // namespace

void RegisterPrintingOps(OperationRegistry& r) {
  // Answers {"printed": true, "printer": name} or {"printed": false, "path": where it was
  // saved, "problem": why the printer did not take it, when there is one}.
  Bind(r, "PrintReceipt", access::SignedIn(),
       Params("fileName", "pngBase64"), [](std::string fileName, std::string pngBase64) -> Result<nlohmann::json> {
         if (!platform::SafeImageName(fileName)) return Error("that is not a receipt image name");
         ASSIGN_OR_RETURN(std::string png, decodeBase64(pngBase64));
         if (png.rfind(kPNGSignature, 0) != 0)
           return Error("the receipt image is not a PNG picture");
         ASSIGN_OR_RETURN(platform::ReceiptOutput done, platform::PrintOrSaveImage(fileName, png));
         nlohmann::json out = {{"printed", done.printed}};
         if (done.printed) out["printer"] = done.printer;
         if (!done.path.empty()) out["path"] = done.path;
         if (!done.problem.empty()) out["problem"] = done.problem;
         return out;
       });
}

}  // namespace zentrel
