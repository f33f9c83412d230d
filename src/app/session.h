// Session: who is signed in at one front end.
//
// Each front end that calls operations has its own session: the desktop window has one, and
// every client of the headless bridge (every browser cookie) has its own. A session holds
// the signed-in user's ID and the till approvals a manager granted that user; what the user
// may do is read from the database on every call, so a role change or a suspension takes
// effect at once. Sessions live in memory and end when the program stops.
//
// A till approval lets the signed-in user do one named thing once (a discount, a price
// below the catalogue's, a void) within a few minutes of a manager typing their PIN. It is
// taken by the operation that uses it, and dropped when anyone signs in or out.
//
// The registry runs each handler inside a CallScope for the caller's session, so handlers
// (and what they call on the same thread) learn who is acting from CurrentSession() instead
// of trusting a user ID sent by the page.
//
// Thread-safety: a Session may be shared between threads (its state is guarded by mu_).
// CurrentSession is per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace zentrel {

// One use of something the signed-in user's role does not allow, granted by a manager.
struct TillApprovalGrant {
  std::string action;  // "sales:discount", "sales:price_override" or "void"
  uint64_t approverID = 0;
  std::string approverName;
  std::chrono::steady_clock::time_point expires;
};

class Session {
 public:
  // How long an approval waits to be used.
  static constexpr std::chrono::minutes kApprovalLifetime{3};

  // The signed-in user's ID; 0 when nobody is signed in.
  uint64_t UserID() const;
  bool SignedIn() const { return UserID() != 0; }
  void SignIn(uint64_t userID);
  void SignOut();

  // Keeps an approval for the signed-in user; one of the same action replaces it.
  void Grant(TillApprovalGrant grant);
  // Takes the approval for `action` that has not expired at `now`, if there is one.
  std::optional<TillApprovalGrant> TakeApproval(const std::string& action,
                                                std::chrono::steady_clock::time_point now);

 private:
  mutable std::mutex mu_;
  uint64_t userID_ = 0;                      // GUARDED_BY(mu_)
  std::vector<TillApprovalGrant> approvals_;  // GUARDED_BY(mu_)
};

using SessionPtr = std::shared_ptr<Session>;

// The session of the operation running on this thread; nullptr outside an operation or
// when the caller has no session.
SessionPtr CurrentSession();
// The signed-in user of the current call; 0 when there is none.
uint64_t CurrentUserID();

// Makes `session` the current one on this thread for the scope's lifetime.
class CallScope {
 public:
  explicit CallScope(SessionPtr session);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  SessionPtr previous_;
};

// The two refusals of the access check, and the refusal of a user ID that is not the
// signed-in user's. Compare with Error::Is.
extern const Error errSignInRequired;  // "please sign in first"
extern const Error errNotAllowed;      // "your role does not allow this"
extern const Error errNotYou;          // "you can act only as the signed-in user"

// The user an operation acts as: the session's user. `given` is the user ID the page sent
// (none or 0: not sent); one that is not the session's user is refused.
Result<uint64_t> ActingUserID(std::optional<uint64_t> given);

}  // namespace zentrel
