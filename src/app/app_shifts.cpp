// App operations of the shift area: cash shifts and their closing, the manager's count after
// an automatic close, the auto-close daemon, branch operating hours, and time cards.
//
// Who acts is the signed-in user: a shift opens for them, and a clock-in or clock-out by
// user ID is for them unless their role may manage the team ("teams:write"). The PIN pad
// clocks staff in and out before anyone signs in; it checks the PIN under the staff PIN
// throttle.
#include <nlohmann/json.hpp>

#include "accounting/ledger.h"
#include "accounting/postings.h"
#include "app/app.h"
#include "app/binding.h"
#include "app/session.h"
#include "cloud/cloud.h"
#include "db/mapper.h"
#include "db/record_json.h"
#include "models/config.h"
#include "models/sales.h"
#include "services/shift_service.h"
#include "services/staff_service.h"

namespace zentrel {

namespace {

using nlohmann::json;


constexpr std::chrono::seconds kAutoCloseInterval{60};
constexpr std::chrono::milliseconds kOperatingHoursLimit{5000};

json recordOrNull(const auto& found) {
  if (!found) return nullptr;
  return db::ToJson(*found);
}

}  // namespace

Status postTillDiscrepancyOnce(const db::DbPtr& database, const Time& when, uint64_t shiftID,
                               const std::string& userName, double difference) {
  if (!database) return db::errDatabaseNotOpen;
  static std::mutex mu;
  std::lock_guard lock(mu);
  accounting::Ledger ledger(database);
  const auto id = static_cast<unsigned long long>(shiftID);
  for (const char* kind : {"SHORTAGE", "OVERAGE"}) {
    ASSIGN_OR_RETURN(bool booked, ledger.EntryExists(Format("TILL-%s-%llu", kind, id)));
    if (booked) return Ok();
  }
  return ledger.PostTillDiscrepancy(when, shiftID, userName, difference);
}

void App::StartAutoCloseDaemon() {
  std::shared_ptr<services::ShiftService> service = shiftService_;
  if (!service) return;
  {
    std::lock_guard lock(mu_);
    if (autoCloseStarted_ || shutDown_) return;
    autoCloseStarted_ = true;
  }
  // The start-up recovery on a thread of its own, then a pass every interval.
  (void)tasks_.Spawn("shift auto-close recovery",
                     [service](std::stop_token) { service->RecoverStaleShiftsOnStartup(); });
  (void)tasks_.Every("shift auto-close", kAutoCloseInterval,
                     [service](std::stop_token) { service->checkAndAutoCloseShifts(); });
}

Status App::UpdateBranchOperatingHours(uint64_t branchID, const std::string& opening,
                                       const std::string& closing, bool autoClose,
                                       int graceMinutes) {
  RETURN_IF_ERROR(shiftService_->UpdateBranchOperatingHours(branchID, opening, closing, autoClose,
                                                            graceMinutes));
  auto cfg = GetTenantConfig();
  if (!cfg.ok() || cfg->TenantID == 0) return Ok();
  const std::string path = "/api/v1/tenant/branches/" + std::to_string(branchID);
  const json body = {{"opening_time", opening},
                     {"closing_time", closing},
                     {"auto_close_enabled", autoClose},
                     {"auto_close_grace_minutes", graceMinutes}};
  std::shared_ptr<cloud::Cloud> c = cloud_;
  const models::TenantConfig config = *cfg;
  // The cloud is told in the background; what it does not accept waits in the sync queue.
  auto send = [c, config, path, body](std::stop_token) {
    cloud::CloudReply reply =
        c->cloudRequestWithConfig("PUT", path, &body, config, kOperatingHoursLimit);
    Result<cloud::HttpResponse> sent = reply.error;
    if (reply.status != 0) {
      cloud::HttpResponse answer;
      answer.status = reply.status;
      sent = answer;
    } else if (reply.ok()) {
      sent = Error("the cloud gave no answer");
    }
    c->queueIfNotDelivered(sent, "PUT", path, body.dump());
  };
  if (!tasks_.Post("send operating hours", send)) {
    c->queueIfNotDelivered(Error("not sent"), "PUT", path, body.dump());
  }
  return Ok();
}

void App::registerShiftOperations(OperationRegistry& r) {
  Area area(r, areaDeps().guard);

  // A clock-in or clock-out by user ID: the signed-in user's own, or anyone's for a role
  // that manages the team.
  auto mayClockFor = [this](uint64_t userID) -> Status {
    const uint64_t me = CurrentUserID();
    if (me == 0) return errSignInRequired;
    if (userID == me) return Ok();
    ASSIGN_OR_RETURN(auto lease, currentDB()->Acquire());
    if (services::userHasPermission(*lease, me, "teams:write")) return Ok();
    return errNotYou;
  };

  area.Bind("GetActiveShift", access::SignedIn(),
            [this] { return recordOrNull(shiftService_->GetActiveShift()); });
  area.Bind("OpenShift", access::Need(perm::kPosWrite),
            Params("userID", "openingFloat"), [this](std::optional<uint64_t> userID, double openingFloat) -> Result<models::Shift> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              return shiftService_->OpenShift(me, openingFloat);
            });
  // Shift ID 0: this terminal's open shift.
  area.Bind("CloseShift", access::Need(perm::kPosWrite),
            Params("shiftID", "countedCash", "notes"), [this](uint64_t shiftID, double countedCash, std::string notes) {
              return shiftService_->CloseShift(shiftID, countedCash, notes);
            });
  // Closing a shift on the system's behalf and counting it afterwards are a manager's: the
  // automatic close belongs with the operating hours, the count with the day close.
  area.Bind("AutoCloseShift", access::Need(perm::kSettingsWrite),
            Params("shiftID", "reason"), [this](uint64_t shiftID, std::string reason) {
              return shiftService_->AutoCloseShift(shiftID, reason);
            });
  area.Bind("ReconcileAutoClosedShift", access::Need(perm::kReportsRead),
            Params("shiftID", "countedCash", "note"), [this](uint64_t shiftID, double countedCash, std::string note) {
              return shiftService_->ReconcileAutoClosedShift(shiftID, countedCash, note);
            });
  area.Bind("RecoverStaleShiftsOnStartup", access::SignedIn(),
            [this] { shiftService_->RecoverStaleShiftsOnStartup(); });
  area.Bind("StartAutoCloseDaemon", access::SignedIn(), [this] { StartAutoCloseDaemon(); });
  area.Bind("UpdateBranchOperatingHours", access::Need(perm::kSettingsWrite),
            Params("branchID", "opening", "closing", "autoClose", "graceMinutes"), [this](uint64_t branchID, std::string opening, std::string closing, bool autoClose,
                   int graceMinutes) {
              return UpdateBranchOperatingHours(branchID, opening, closing, autoClose,
                                                graceMinutes);
            });

  area.Bind("GetActiveTimeCard", access::SignedIn(), Params("userID"), [this](uint64_t userID) {
    return recordOrNull(shiftService_->GetActiveTimeCard(userID));
  });
  area.Bind("ClockIn", access::SignedIn(),
            Params("userID"), [this, mayClockFor](uint64_t userID) -> Result<models::TimeCard> {
              RETURN_IF_ERROR(mayClockFor(userID));
              return shiftService_->ClockIn(userID);
            });
  area.Bind("ClockOut", access::SignedIn(),
            Params("userID"), [this, mayClockFor](uint64_t userID) -> Result<models::TimeCard> {
              RETURN_IF_ERROR(mayClockFor(userID));
              return shiftService_->ClockOut(userID);
            });
  // The sign-in pad: the PIN is the proof, checked under the wrong-PIN throttle.
  area.Bind("ClockInByPin", access::Open(),
            Params("userID", "pin"), [this](uint64_t userID, std::string pin) -> Result<models::TimeCard> {
              RETURN_IF_ERROR(staffService_->VerifyPIN(userID, pin));
              return shiftService_->ClockIn(userID);
            });
  area.Bind("ClockOutByPin", access::Open(),
            Params("userID", "pin"), [this](uint64_t userID, std::string pin) -> Result<models::TimeCard> {
              RETURN_IF_ERROR(staffService_->VerifyPIN(userID, pin));
              return shiftService_->ClockOut(userID);
            });
  area.Bind("GetAttendanceLogs", access::Need(perm::kTeamsRead),
            [this] { return shiftService_->GetAttendanceLogs(); });
}

}  // namespace zentrel
