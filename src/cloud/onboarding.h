// Onboarding: sign-up, sign-in, e-mail verification, the branch pick and the binding, and
// the tenant's settings kept on the terminal (branches, VAT rate, profile). Answers are the
// cloud's JSON objects as they came, except that an "access_token" is kept by the request
// layer and never handed on.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "cloud/requests.h"

namespace zentrel::cloud {

class Terminal;
class Retirement;
class MasterData;

class Onboarding {
 public:
  Onboarding(Requests& requests, Terminal& terminal, Retirement& retirement,
             MasterData& masterData)
      : r_(requests), terminal_(terminal), retirement_(retirement), masterData_(masterData) {}
  Onboarding(const Onboarding&) = delete;
  Onboarding& operator=(const Onboarding&) = delete;

  Result<nlohmann::json> CheckEmailAvailability(const std::string& email);
  Result<nlohmann::json> SignUpTenant(const std::string& companyName, const std::string& email,
                                      const std::string& password, const std::string& logo,
                                      const std::string& businessType,
                                      const std::string& trapValue);
  Result<nlohmann::json> SignInTenant(const std::string& email, const std::string& password);
  Result<nlohmann::json> VerifyEmailCode(const std::string& email, const std::string& code);
  Status ResendEmailVerification(const std::string& email);
  Status ForgotPasswordRemote(const std::string& email);
  Status ResetPasswordRemote(const std::string& email, const std::string& code,
                             const std::string& newPassword);
  Result<std::vector<models::Branch>> GetTenantBranchesRemote(uint64_t tenantID);
  Result<models::Branch> CreateTenantBranchRemote(uint64_t tenantID, const std::string& name,
                                                  bool isVirtual);

  nlohmann::json CheckSetupStatus();
  Status SaveSetupConfig(uint64_t tenantID, uint64_t branchID, const std::string& branchName,
                         const std::string& reference, const std::string& companyName,
                         const std::string& companyLogo, const std::string& businessType);
  Status MarkSetupActive();
  Result<std::vector<models::Branch>> GetBranches();
  void applyCloudBranches(uint64_t tenantID, std::vector<models::Branch> branches);
  Result<models::Branch> CreateBranchRemote(const std::string& name, bool isVirtual);
  Status RebindTerminalBranch(uint64_t branchID, const std::string& branchName);
  Status UpdateTenantVatRate(double rate);
  // The caller has checked that the acting user may change the organisation's details.
  Status UpdateTenantProfile(const std::string& profileJSON);
  Result<nlohmann::json> GetTenantProfile();
  // After a validation answered 200: takes the cloud's VAT rate when it has one, or
  // publishes the terminal's when the cloud has none yet.
  void reconcileVatRate(const std::string& validationBody);
  // "retail", "food_hospitality" or "services", from any spelling; "retail" otherwise.
  static std::string normaliseBusinessType(const std::string& given);

 private:
  void fillBranchName(uint64_t tenantID, uint64_t branchID);
  void publishVatRate(double rate);

  Requests& r_;
  Terminal& terminal_;
  Retirement& retirement_;
  MasterData& masterData_;
};

}  // namespace zentrel::cloud
