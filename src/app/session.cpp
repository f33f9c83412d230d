/*
 * Keeps each session's signed-in user and till approvals under the session's mutex, and tracks
 * which session the running call belongs to in a thread-local pointer. CallScope swaps that
 * pointer in for one call and restores it afterwards, so CurrentUserID and ActingUserID read the
 * caller's session and answer 0 or errSignInRequired outside one.
 */
#include "app/session.h"

#include <utility>

namespace zentrel {

const Error errSignInRequired("please sign in first");
const Error errNotAllowed("your role does not allow this");
const Error errNotYou("you can act only as the signed-in user");

namespace {
thread_local SessionPtr currentSession;
}  // namespace

uint64_t Session::UserID() const {
  std::lock_guard lock(mu_);
  return userID_;
}

void Session::SignIn(uint64_t userID) {
  std::lock_guard lock(mu_);
  userID_ = userID;
  // Approvals belong to whoever was signed in, so a new sign-in must not inherit them.
  approvals_.clear();
}

void Session::SignOut() {
  std::lock_guard lock(mu_);
  userID_ = 0;
  approvals_.clear();
}

void Session::Grant(TillApprovalGrant grant) {
  std::lock_guard lock(mu_);
  // At most one grant per action is kept.
  std::erase_if(approvals_, [&](const TillApprovalGrant& g) { return g.action == grant.action; });
  approvals_.push_back(std::move(grant));
}

std::optional<TillApprovalGrant> Session::TakeApproval(const std::string& action,
                                                       std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  std::optional<TillApprovalGrant> out;
  for (auto it = approvals_.begin(); it != approvals_.end(); ++it) {
    if (it->action != action) continue;
    // A matching but expired grant is erased without being returned.
    if (it->expires > now) out = std::move(*it);
    approvals_.erase(it);
    break;
  }
  return out;
}

SessionPtr CurrentSession() { return currentSession; }

uint64_t CurrentUserID() {
  SessionPtr s = currentSession;
  return s ? s->UserID() : 0;
}

CallScope::CallScope(SessionPtr session)
    : previous_(std::exchange(currentSession, std::move(session))) {}

CallScope::~CallScope() { currentSession = std::move(previous_); }

Result<uint64_t> ActingUserID(std::optional<uint64_t> given) {
  uint64_t me = CurrentUserID();
  if (me == 0) return errSignInRequired;
  // With session user 7, a given ID of 9 is refused, while 0, 7 or none yield 7.
  if (given && *given != 0 && *given != me) return errNotYou;
  return me;
}

}  // namespace zentrel
