// Cloud: how this terminal talks to its tenant's cloud server, as parts over one request
// layer:
//
//   - requests()    the request layer: headers, token, statuses, connectivity, server clock
//                   and the deleted-tenant watch (requests.h);
//   - queue()       the durable queue of cloud writes and its one ordered sender
//                   (sync_queue.h);
//   - terminal()    the terminal's identity, registration and standing, and the tenant's
//                   terminals (terminal.h);
//   - retirement()  the archive and safe reset when the terminal leaves its tenant
//                   (retirement.h);
//   - onboarding()  sign-up, sign-in, binding and the tenant's settings (onboarding.h);
//   - masterData()  the branch download, the catalogue uploads and staff changes
//                   (master_data.h);
//   - records()     the trading records every terminal of the tenant shares, and the
//                   sync cycle (record_sync.h);
//   - signOut()     unbinding this terminal once nothing would be lost (sign_out.h);
//   - transfers()   stock sent to and received from the tenant's other branches
//                   (transfers.h).
//
// Everything the layer needs from the application is passed in CloudDeps, so tests can run
// it on a database of their own with a clock of their own.
//
// Thread-safety: as each part says; the parts live as long as the Cloud.
#pragma once

#include "cloud/master_data.h"
#include "cloud/onboarding.h"
#include "cloud/record_sync.h"
#include "cloud/requests.h"
#include "cloud/retirement.h"
#include "cloud/sign_out.h"
#include "cloud/sync_queue.h"
#include "cloud/terminal.h"
#include "cloud/transfers.h"

namespace zentrel::cloud {

class Cloud {
 public:
  explicit Cloud(CloudDeps deps);
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;

  Requests& requests() { return requests_; }
  SyncQueue& queue() { return queue_; }
  Terminal& terminal() { return terminal_; }
  Retirement& retirement() { return retirement_; }
  Onboarding& onboarding() { return onboarding_; }
  MasterData& masterData() { return masterData_; }
  RecordSync& records() { return records_; }
  SignOut& signOut() { return signOut_; }
  Transfers& transfers() { return transfers_; }

 private:
  Requests requests_;
  SyncQueue queue_{requests_};
  Terminal terminal_{requests_};
  Retirement retirement_{requests_};
  MasterData masterData_{requests_, queue_};
  Onboarding onboarding_{requests_, terminal_, retirement_, masterData_};
  RecordSync records_{requests_, terminal_};
  SignOut signOut_{requests_, retirement_, records_};
  Transfers transfers_{requests_, masterData_};
};

}  // namespace zentrel::cloud
