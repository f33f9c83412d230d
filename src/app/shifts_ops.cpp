// Operations of the shift area: cash shifts and their closing, the manager's count after an
// automatic close, the auto-close daemon, branch operating hours, and time cards.
//
// Who acts is the signed-in user: a shift opens for them, and a clock-in or clock-out by
// user ID is for them unless their role may manage the team ("teams:write"). The PIN pad
// clocks staff in and out before anyone signs in; it checks the PIN under the staff PIN
// throttle.
#include <future>
#include <nlohmann/json.hpp>

#include "accounting/ledger.h"
#include "accounting/postings.h"
#include "app/shifts_ops.h"

#include "app/binding.h"
#include "app/session.h"
#include "app/tasks.h"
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

constexpr std::chrono::milliseconds kOperatingHoursLimit{5000};

json recordOrNull(const auto& found) {
  if (!found) return nullptr;
  return db::ToJson(*found);
}

// Saves the hours locally, then sends them to the cloud on a task of its own, waiting a few
// seconds for it; a change the cloud does not accept waits in the sync queue.
Status updateBranchOperatingHours(const ShiftsDeps& d, uint64_t branchID,
                                  const std::string& opening, const std::string& closing,
                                  bool autoClose, int graceMinutes) {
  RETURN_IF_ERROR(d.shifts->UpdateBranchOperatingHours(branchID, opening, closing, autoClose,
                                                       graceMinutes));
  auto cfg = d.tenantConfig();
  if (!cfg.ok() || cfg->TenantID == 0) return Ok();
  const std::string path = "/api/v1/tenant/branches/" + std::to_string(branchID);
  const json body = {{"opening_time", opening},
                     {"closing_time", closing},
                     {"auto_close_enabled", autoClose},
                     {"auto_close_grace_minutes", graceMinutes}};
  std::shared_ptr<cloud::Cloud> c = d.cloud;
  const models::TenantConfig config = *cfg;
  // The cloud is told in the background; what it does not accept waits in the sync queue.
  // The answer waits (a few seconds at most) for the cloud to have the hours, so that the
  // branch list read right after shows them; a slow or absent cloud is left to the queue.
  auto delivered = std::make_shared<std::promise<void>>();
  std::future<void> done = delivered->get_future();
  auto send = [c, config, path, body, delivered](std::stop_token) {
    cloud::CloudReply reply =
        c->requests().cloudRequestWithConfig("PUT", path, &body, config, kOperatingHoursLimit);
    Result<cloud::HttpResponse> sent = reply.error;
    if (reply.status != 0) {
      cloud::HttpResponse answer;
      answer.status = reply.status;
      sent = answer;
    } else if (reply.ok()) {
      sent = Error("the cloud gave no answer");
    }
    c->queue().queueIfNotDelivered(sent, "PUT", path, body.dump());
    delivered->set_value();
  };
  if (!d.tasks->Post("send operating hours", send)) {
    c->queue().queueIfNotDelivered(Error("not sent"), "PUT", path, body.dump());
    return Ok();
  }
  (void)done.wait_for(kOperatingHoursLimit + std::chrono::seconds(1));
  return Ok();
}

}  // namespace

void RegisterShiftsOps(OperationRegistry& r, const ShiftsDeps& deps) {
  Area area(r, deps.guard);

  // A clock-in or clock-out by user ID: the signed-in user's own, or anyone's for a role
  // that manages the team.
  auto mayClockFor = [d = deps](uint64_t userID) -> Status {
    const uint64_t me = CurrentUserID();
    if (me == 0) return errSignInRequired;
    if (userID == me) return Ok();
    ASSIGN_OR_RETURN(auto lease, d.db->Current()->Acquire());
    if (services::userHasPermission(*lease, me, "teams:write")) return Ok();
    return errNotYou;
  };

  area.Bind("GetActiveShift", access::SignedIn(),
            [d = deps] { return recordOrNull(d.shifts->GetActiveShift()); });
  area.Bind("OpenShift", access::Need(perm::kPosWrite),
            Params("userID", "openingFloat"), [d = deps](std::optional<uint64_t> userID, double openingFloat) -> Result<models::Shift> {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
              return d.shifts->OpenShift(me, openingFloat);
            });
  // Shift ID 0: this terminal's open shift.
  area.Bind("CloseShift", access::Need(perm::kPosWrite),
            Params("shiftID", "countedCash", "notes"), [d = deps](uint64_t shiftID, double countedCash, std::string notes) {
              return d.shifts->CloseShift(shiftID, countedCash, notes);
            });
  // Closing a shift on the system's behalf and counting it afterwards are a manager's: the
  // automatic close belongs with the operating hours, the count with the day close.
  area.Bind("AutoCloseShift", access::Need(perm::kSettingsWrite),
            Params("shiftID", "reason"), [d = deps](uint64_t shiftID, std::string reason) {
              return d.shifts->AutoCloseShift(shiftID, reason);
            });
  area.Bind("ReconcileAutoClosedShift", access::Need(perm::kReportsRead),
            Params("shiftID", "countedCash", "note"), [d = deps](uint64_t shiftID, double countedCash, std::string note) {
              return d.shifts->ReconcileAutoClosedShift(shiftID, countedCash, note);
            });
  area.Bind("RecoverStaleShiftsOnStartup", access::SignedIn(),
            [d = deps] { d.shifts->RecoverStaleShiftsOnStartup(); });
  area.Bind("StartAutoCloseDaemon", access::SignedIn(), [d = deps] { d.startAutoClose(); });
  area.Bind("UpdateBranchOperatingHours", access::Need(perm::kSettingsWrite),
            Params("branchID", "opening", "closing", "autoClose", "graceMinutes"), [d = deps](uint64_t branchID, std::string opening, std::string closing, bool autoClose,
                   int graceMinutes) {
              return updateBranchOperatingHours(d, branchID, opening, closing, autoClose,
                                                 graceMinutes);
            });

  area.Bind("GetActiveTimeCard", access::SignedIn(), Params("userID"), [d = deps](uint64_t userID) {
    return recordOrNull(d.shifts->GetActiveTimeCard(userID));
  });
  area.Bind("ClockIn", access::SignedIn(),
            Params("userID"), [d = deps, mayClockFor](uint64_t userID) -> Result<models::TimeCard> {
              RETURN_IF_ERROR(mayClockFor(userID));
              return d.shifts->ClockIn(userID);
            });
  area.Bind("ClockOut", access::SignedIn(),
            Params("userID"), [d = deps, mayClockFor](uint64_t userID) -> Result<models::TimeCard> {
              RETURN_IF_ERROR(mayClockFor(userID));
              return d.shifts->ClockOut(userID);
            });
  // The sign-in pad: the PIN is the proof, checked under the wrong-PIN throttle.
  area.Bind("ClockInByPin", access::Open(),
            Params("userID", "pin"), [d = deps](uint64_t userID, std::string pin) -> Result<models::TimeCard> {
              RETURN_IF_ERROR(d.staff->VerifyPIN(userID, pin));
              return d.shifts->ClockIn(userID);
            });
  area.Bind("ClockOutByPin", access::Open(),
            Params("userID", "pin"), [d = deps](uint64_t userID, std::string pin) -> Result<models::TimeCard> {
              RETURN_IF_ERROR(d.staff->VerifyPIN(userID, pin));
              return d.shifts->ClockOut(userID);
            });
  area.Bind("GetAttendanceLogs", access::Need(perm::kTeamsRead),
            [d = deps] { return d.shifts->GetAttendanceLogs(); });
}

}  // namespace zentrel
