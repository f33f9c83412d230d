// SignOut: unbinding this terminal from its tenant. The page first asks what signing out
// would lose (GetTerminalSignOutStatus); SignOutTerminal runs a last sync cycle, refuses
// while work would be lost unless forced, tells the cloud to forget the terminal and clears
// the local data (archiving it first when records have not reached the cloud).
//
// Thread-safety: every member may be called from any thread; the state is the database.
#pragma once

#include <string>

#include "cloud/record_sync.h"
#include "cloud/requests.h"
#include "cloud/retirement.h"
#include "core/result.h"
#include "models/config.h"

namespace zentrel::cloud {

// Why signing out now would lose work, in one sentence for people.
std::string describeStrandedWork(const models::TerminalSignOutStatus& status);

class SignOut {
 public:
  SignOut(Requests& requests, Retirement& retirement, RecordSync& records)
      : r_(requests), retirement_(retirement), records_(records) {}
  SignOut(const SignOut&) = delete;
  SignOut& operator=(const SignOut&) = delete;

  Result<models::TerminalSignOutStatus> GetTerminalSignOutStatus();
  // The status is returned beside the refusal when signing out would lose work.
  Result<models::TerminalSignOutStatus> SignOutTerminal(bool force);

 private:
  Requests& r_;
  Retirement& retirement_;
  RecordSync& records_;
};

}  // namespace zentrel::cloud
