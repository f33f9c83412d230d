// Transfers: stock sent from one branch of a tenant to another, as zentrel-cloud keeps it.
//
//   POST /api/v1/inventory/transfer                   the sending terminal registers a transfer
//   GET  /api/v1/inventory/transfers/pending/{branch} the branch's transfers still to receive
//   POST /api/v1/inventory/transfers/{id}/receive     the receiving terminal books what arrived
//   GET  /api/v1/inventory/transfers/all              the tenant's transfers, newest first
//
// A transfer is one document of kind "transfer": {"id", "tenant_id", "reference" ("TRF-"
// and its number), "origin_branch_id", "destination_branch_id", "status" ("pending", then
// "received"), "items", "sent_at", "received_at", "created_at", "updated_at"}. Each item
// names the sending terminal's variant ("variant_id") and carries the variant as the
// tenant's catalogue has it under the line's SKU ("variant", at least {"id", "sku"}), so
// that the receiving branch matches it by SKU.
//
// Registering and receiving are each one storage transaction. A terminal bound to a branch
// sends only from its own branch and receives only transfers addressed to it; the tenant's
// owner token (no terminal) may do either. A transfer is received once: a second receipt is
// answered 409 and changes nothing.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "record_sync.h"

namespace zentrel::cloudserver {

class Transfers {
 public:
  // `authenticate` as for record sync; `nowMs` is the server's clock (Unix milliseconds).
  Transfers(Storage& store, std::function<int64_t()> nowMs, RecordSync::Authenticate authenticate);

  void Send(const httplib::Request& req, httplib::Response& res);
  void Pending(const httplib::Request& req, httplib::Response& res);
  void Receive(const httplib::Request& req, httplib::Response& res);
  void All(const httplib::Request& req, httplib::Response& res);

 private:
  // The branch of the caller's terminal; nothing when the caller speaks for no terminal (or
  // its terminal is unknown), after answering a failure (then `failed`).
  std::optional<uint64_t> terminalBranch(const SyncCaller& caller, httplib::Response& res,
                                         bool& failed);

  Storage& store_;
  std::function<int64_t()> nowMs_;
  RecordSync::Authenticate authenticate_;
};

}  // namespace zentrel::cloudserver
