#include "services/tender.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace zentrel::services {

namespace {

constexpr std::string_view kSplitPrefix = "split:";
constexpr std::string_view kAccountPrefix = "account:";

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

nlohmann::json parseObject(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

}  // namespace

std::string NormaliseTenderWord(std::string_view word) {
  size_t b = 0, e = word.size();
  while (b < e && std::isspace(static_cast<unsigned char>(word[b])) != 0) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(word[e - 1])) != 0) --e;
  std::string out;
  out.reserve(e - b);
  for (size_t i = b; i < e; ++i)
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
  return out;
}

Tender ClassifyTender(std::string_view word) {
  const std::string w = NormaliseTenderWord(word);
  if (w == "cash") return Tender::kCash;
  if (w == "card" || w == "pos") return Tender::kCard;
  if (w == "transfer" || w == "bank") return Tender::kTransfer;
  if (w == "online") return Tender::kOnline;
  if (w == "split") return Tender::kSplit;
  if (w == "account") return Tender::kAccount;
  return Tender::kOther;
}

bool TakenOnAccount(std::string_view paymentMethod) {
  const std::string w = NormaliseTenderWord(paymentMethod);
  return w == "account" || w == "layaway" || w == "on_account" || w == "credit";
}

PaymentText SplitPaymentMethod(const std::string& received) {
  if (startsWith(received, kSplitPrefix)) return {"split", received.substr(kSplitPrefix.size())};
  if (startsWith(received, kAccountPrefix))
    return {"account", received.substr(kAccountPrefix.size())};
  return {received, ""};
}

AccountBreakdown ParseAccountBreakdown(const std::string& breakdown) {
  AccountBreakdown out;
  const nlohmann::json j = parseObject(breakdown);
  if (auto it = j.find("paid"); it != j.end() && it->is_number()) out.paid = it->get<double>();
  if (auto it = j.find("tender"); it != j.end() && it->is_string())
    out.tender = it->get<std::string>();
  return out;
}

std::map<std::string, double> ParseSplitBreakdown(const std::string& breakdown) {
  std::map<std::string, double> out;
  const nlohmann::json j = parseObject(breakdown);
  for (const auto& [key, value] : j.items()) {
    if (value.is_number()) out[NormaliseTenderWord(key)] += value.get<double>();
  }
  return out;
}

}  // namespace zentrel::services
