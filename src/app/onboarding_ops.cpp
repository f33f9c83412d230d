// Operations of onboarding and the tenant's settings: signing up or in to a tenant,
// e-mail verification and password reset, the branch pick, binding the terminal, the
// branch list, the VAT rate and the organisation's profile; and the master-data exchange
// (branch configuration download, catalogue and category upload).
//
// Like the other cloud operations, those that wait on the cloud run on the cloud's own
// threads and are bound without an area guard (signing up, signing in to another tenant
// and binding clear the local database). CheckSetupStatus runs on the page's thread: its
// one cloud call is bounded at about two seconds.
//
// Signing up, signing in and binding clear or replace the terminal's data, so they are open
// only while the terminal is being set up; once it is active they need a signed-in user
// who may change settings.
#include <nlohmann/json.hpp>

#include "app/binding.h"
#include "app/cloud_ops.h"
#include "app/session.h"
#include "cloud/errors.h"
#include "cloud/cloud.h"
#include "cloud/executor.h"
#include "db/mapper.h"
#include "models/config.h"
#include "models/staff.h"
#include "services/staff_service.h"

namespace zentrel {

using nlohmann::json;

namespace {
const Error errProfileNotAllowed("you do not have permission to change the organisation's details");
const Error errNotBound("this terminal is not bound to an organisation yet");
const Error errNotThisTerminal(
    "this terminal can only download the configuration of its own organisation and branch");
// Signing up, signing in and binding: open while the terminal is being set up, then only
// for a signed-in user who may change settings.
Status setupStepAllowed(const OnboardingDeps& d) {
  if (d.staff->SetupInProgress()) return Ok();
  const uint64_t me = CurrentUserID();
  if (me == 0) return errSignInRequired;
  if (d.verdict(me, access::Need(perm::kSettingsWrite)) != AccessVerdict::kAllowed)
    return errNotAllowed;
  return Ok();
}

}  // namespace

void RegisterOnboardingOps(OperationRegistry& r, const OnboardingDeps& deps) {
  std::shared_ptr<cloud::Cloud> c = deps.cloud;
  std::shared_ptr<cloud::CloudCalls> calls = deps.calls;

  // ---- Sign-up, sign-in, verification, password reset ----
  Bind(r, "CheckEmailAvailability", access::Open(), Params("email"), [c, calls](std::string email) {
    return calls->Run([=] { return c->onboarding().CheckEmailAvailability(email); });
  });
  Bind(r, "SignUpTenant", access::Open(),
       Params("companyName", "email", "password", "logo", "businessType", "trapValue"), [d = deps, c, calls](std::string companyName, std::string email, std::string password,
                        std::string logo, std::string businessType,
                        std::string trapValue) -> Result<json> {
         RETURN_IF_ERROR(setupStepAllowed(d));
         return calls->Run([=] {
           return c->onboarding().SignUpTenant(companyName, email, password, logo, businessType, trapValue);
         });
       });
  Bind(r, "SignInTenant", access::Open(),
       Params("email", "password"), [d = deps, c, calls](std::string email, std::string password) -> Result<json> {
         RETURN_IF_ERROR(setupStepAllowed(d));
         return calls->Run([=] { return c->onboarding().SignInTenant(email, password); });
       });
  Bind(r, "VerifyEmailCode", access::Open(), Params("email", "code"), [c, calls](std::string email, std::string code) {
    return calls->Run([=] { return c->onboarding().VerifyEmailCode(email, code); });
  });
  Bind(r, "ResendEmailVerification", access::Open(), Params("email"), [c, calls](std::string email) {
    return calls->Run([=] { return c->onboarding().ResendEmailVerification(email); });
  });
  Bind(r, "ForgotPasswordRemote", access::Open(), Params("email"), [c, calls](std::string email) {
    return calls->Run([=] { return c->onboarding().ForgotPasswordRemote(email); });
  });
  Bind(r, "ResetPasswordRemote", access::Open(),
       Params("email", "code", "newPassword"), [c, calls](std::string email, std::string code, std::string newPassword) {
         return calls->Run([=] { return c->onboarding().ResetPasswordRemote(email, code, newPassword); });
       });
  Bind(r, "GetTenantBranchesRemote", access::Open(), Params("tenantID"), [c, calls](uint64_t tenantID) {
    return calls->Run([=] { return c->onboarding().GetTenantBranchesRemote(tenantID); });
  });
  Bind(r, "CreateTenantBranchRemote", access::Open(),
       Params("tenantID", "name", "isVirtual"), [c, calls](uint64_t tenantID, std::string name, bool isVirtual) {
         return calls->Run([=] { return c->onboarding().CreateTenantBranchRemote(tenantID, name, isVirtual); });
       });

  // ---- Setup status and binding ----
  Bind(r, "CheckSetupStatus", access::Open(), [c] { return c->onboarding().CheckSetupStatus(); });
  Bind(r, "SaveSetupConfig", access::Open(),
       Params("tenantID", "branchID", "branchName", "reference", "companyName", "companyLogo", "businessType"), [d = deps, c](uint64_t tenantID, uint64_t branchID, std::string branchName,
                 std::string reference, std::string companyName, std::string companyLogo,
                 std::string businessType) -> Status {
         RETURN_IF_ERROR(setupStepAllowed(d));
         return c->onboarding().SaveSetupConfig(tenantID, branchID, branchName, reference, companyName,
                                   companyLogo, businessType);
       });
  Bind(r, "MarkSetupActive", access::Open(), [c] { return c->onboarding().MarkSetupActive(); });

  // ---- Branches, VAT rate, profile ----
  Bind(r, "GetBranches", access::Open(),
       [c, calls] { return calls->Run([=] { return c->onboarding().GetBranches(); }); });
  Bind(r, "CreateBranchRemote", access::Need(perm::kSettingsWrite),
       Params("name", "isVirtual"), [c, calls](std::string name, bool isVirtual) {
         return calls->Run([=] { return c->onboarding().CreateBranchRemote(name, isVirtual); });
       });
  Bind(r, "RebindTerminalBranch", access::Need(perm::kSettingsWrite),
       Params("branchID", "branchName"), [c, calls](uint64_t branchID, std::string branchName) {
         return calls->Run([=] { return c->onboarding().RebindTerminalBranch(branchID, branchName); });
       });
  Bind(r, "UpdateTenantVatRate", access::Need(perm::kSettingsWrite),
       Params("rate"), [c](double rate) { return c->onboarding().UpdateTenantVatRate(rate); });
  // The acting user is the signed-in one; an ID naming someone else is refused.
  Bind(r, "UpdateTenantProfile", access::SignedIn(),
       Params("actingUserID", "profile"), [d = deps, c, calls](std::optional<uint64_t> actingUserID, std::string profile) -> Status {
         ASSIGN_OR_RETURN(uint64_t me, ActingUserID(actingUserID));
         if (d.verdict(me, access::Need(perm::kSettingsWrite)) != AccessVerdict::kAllowed)
           return errProfileNotAllowed;
         return calls->Run([=] { return c->onboarding().UpdateTenantProfile(profile); });
       });
  Bind(r, "GetTenantProfile", access::SignedIn(),
       [c, calls] { return calls->Run([=] { return c->onboarding().GetTenantProfile(); }); });

  // ---- Master data ----
  // Open while set-up runs: its PIN step downloads the tenant's staff before anyone can
  // sign in. Afterwards it needs a user who may change settings. Either way the download is
  // for the tenant and branch this terminal is bound to; the page's IDs must name them.
  Bind(r, "DownloadBranchConfig", access::Open(),
       Params("tenantID", "branchID"), [d = deps, c, calls](uint64_t tenantID, uint64_t branchID) -> Status {
         RETURN_IF_ERROR(setupStepAllowed(d));
         auto cfg = d.tenantConfig();
         if (!cfg.ok() || cfg->TenantID == 0) return errNotBound;
         if (tenantID != cfg->TenantID || branchID != cfg->BranchID) return errNotThisTerminal;
         const uint64_t tenant = cfg->TenantID;
         const uint64_t branch = cfg->BranchID;
         return calls->Run([=] { return c->masterData().DownloadBranchConfig(tenant, branch); });
       });
  Bind(r, "UploadLocalProductsToCloud", access::SignedIn(),
       [c, calls] { return calls->Run([=] { return c->masterData().UploadLocalProductsToCloud(); }); });
  Bind(r, "UploadLocalCategoriesToCloud", access::SignedIn(),
       [c, calls] { return calls->Run([=] { return c->masterData().UploadLocalCategoriesToCloud(); }); });
}

}  // namespace zentrel
