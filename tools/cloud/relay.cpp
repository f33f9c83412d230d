#include "relay.h"

// Boost 1.74's Asio misses this include under C++20.
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "handover.h"
#include "logger/logger.h"

namespace zentrel::cloudserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

// Messages waiting for one socket beyond the one being written.
constexpr size_t kMaxQueued = 256;
// Terminals send nothing but control frames; anything larger ends the socket.
constexpr size_t kMaxIncoming = 64 * 1024;
// The accept and the close handshake must finish within the first; a socket that hears
// nothing for the second (it is pinged half-way) is closed.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr auto kIdleTimeout = std::chrono::seconds(60);

using Message = std::shared_ptr<const std::string>;

// One terminal's socket. The websocket stream is used on its strand only; the queue is
// shared with the publishers.
class Socket : public std::enable_shared_from_this<Socket> {
 public:
  Socket(Handover&& connection, Relay::Member member)
      : ws_(std::move(connection.stream)),
        handshake_(std::move(connection.request)),
        clientSlot_(std::move(connection.clientSlot)),
        member_(std::move(member)) {}

  void Start() {
    net::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->accept(); });
  }

  // Queues a text frame; never waits. A socket whose queue is full is dropped.
  void Send(const Message& message) {
    std::unique_lock lock(mu_);
    if (closed_) return;
    if (queue_.size() >= kMaxQueued) {
      closed_ = true;
      queue_.clear();
      lock.unlock();
      logger::Log(logger::Level::kWarn, "relay socket dropped: it does not keep up", logFields());
      net::post(ws_.get_executor(), [self = shared_from_this()] { self->abort(); });
      return;
    }
    queue_.push_back(message);
    if (open_ && !writing_) {
      writing_ = true;
      net::post(ws_.get_executor(), [self = shared_from_this()] { self->writeNext(); });
    }
  }

  // Closes the socket: with a close frame when nothing is being written, else at once.
  void Close() {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      queue_.clear();
    }
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
  }

 private:
  std::vector<logger::Attr> logFields() const {
    return {logger::Uint("tenant_id", member_.tenantID), logger::Uint("branch_id", member_.branchID),
            logger::Str("terminal_id", member_.terminalID)};
  }

  void accept() {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout{kHandshakeTimeout, kIdleTimeout, true});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "zentrel-cloud"); }));
    ws_.read_message_max(kMaxIncoming);
    ws_.text(true);
    ws_.async_accept(handshake_, [self = shared_from_this()](error_code ec) { self->onAccept(ec); });
  }

  void onAccept(error_code ec) {
    handshake_ = {};
    if (ec) return abort();
    bool write = false;
    {
      std::lock_guard lock(mu_);
      if (closed_) return closeNowLocked();
      open_ = true;
      if (!queue_.empty() && !writing_) write = writing_ = true;
    }
    logger::Log(logger::Level::kInfo, "relay socket opened", logFields());
    read();
    if (write) writeNext();
  }

  // Whatever the terminal sends is dropped; reading is what answers its pings and closes.
  void read() {
    ws_.async_read(incoming_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->abort();
      self->incoming_.clear();
      self->read();
    });
  }

  void writeNext() {
    {
      std::lock_guard lock(mu_);
      if (closed_ || queue_.empty()) {
        writing_ = false;
        return;
      }
      current_ = std::move(queue_.front());
      queue_.pop_front();
    }
    ws_.async_write(net::buffer(*current_), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->abort();
      self->writeNext();
    });
  }

  void closeNow() {
    std::lock_guard lock(mu_);
    closeNowLocked();
  }

  // A close frame needs the writer: when a write is under way, or the socket never opened,
  // the connection is closed instead.
  void closeNowLocked() {
    if (!open_ || writing_) return abortNow();
    ws_.async_close(websocket::close_code::going_away,
                    [self = shared_from_this()](error_code) { self->abort(); });
  }

  void abort() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      queue_.clear();
    }
    abortNow();
  }

  void abortNow() {
    if (gone_) return;
    gone_ = true;
    beast::get_lowest_layer(ws_).close();
    logger::Log(logger::Level::kInfo, "relay socket closed", logFields());
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::http::request<beast::http::string_body> handshake_;  // until accepted
  std::shared_ptr<void> clientSlot_;  // the client's place at the front, while the socket lives
  const Relay::Member member_;
  beast::flat_buffer incoming_;
  Message current_;    // the frame being written
  bool gone_ = false;  // the connection is closed (on the strand only)

  std::mutex mu_;
  std::deque<Message> queue_;  // GUARDED_BY(mu_)
  bool open_ = false;          // GUARDED_BY(mu_); the handshake is done
  bool writing_ = false;       // GUARDED_BY(mu_); a write chain runs on the strand
  bool closed_ = false;        // GUARDED_BY(mu_); nothing more is queued
};

}  // namespace

struct Relay::Impl {
  struct Seat {
    uint64_t branchID = 0;
    std::string terminalID;
    std::weak_ptr<Socket> socket;  // expires when the socket ends
  };
  std::mutex mu;
  std::unordered_map<uint64_t, std::vector<Seat>> rooms;  // by tenant; GUARDED_BY(mu)
  bool closed = false;                                    // GUARDED_BY(mu)
  FanOut fanOut;  // set before serving

  void deliver(uint64_t tenantID, uint64_t branchID, const std::string& message,
               const std::string& exceptTerminal);
};

Relay::Relay() : impl_(std::make_unique<Impl>()) {}

Relay::~Relay() = default;

void Relay::SetFanOut(FanOut fanOut) { impl_->fanOut = std::move(fanOut); }

void Relay::Publish(uint64_t tenantID, uint64_t branchID, const std::string& message,
                    const std::string& exceptTerminal) {
  if (impl_->fanOut) {
    const nlohmann::json envelope = {{"tenant", tenantID},
                                     {"branch", branchID},
                                     {"except", exceptTerminal},
                                     {"message", message}};
    if (impl_->fanOut(envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)))
      return;
  }
  impl_->deliver(tenantID, branchID, message, exceptTerminal);
}

void Relay::Deliver(const std::string& envelope) {
  const nlohmann::json e = nlohmann::json::parse(envelope, nullptr, false);
  if (!e.is_object() || !e.value("tenant", nlohmann::json()).is_number_unsigned() ||
      !e.value("branch", nlohmann::json()).is_number_unsigned() ||
      !e.value("except", nlohmann::json()).is_string() ||
      !e.value("message", nlohmann::json()).is_string())
    return;
  impl_->deliver(e["tenant"].get<uint64_t>(), e["branch"].get<uint64_t>(),
                 e["message"].get<std::string>(), e["except"].get<std::string>());
}

void Relay::Impl::deliver(uint64_t tenantID, uint64_t branchID, const std::string& message,
                          const std::string& exceptTerminal) {
  std::vector<std::shared_ptr<Socket>> to;
  {
    std::lock_guard lock(mu);
    auto room = rooms.find(tenantID);
    if (room == rooms.end()) return;
    auto& seats = room->second;
    std::erase_if(seats, [](const Impl::Seat& s) { return s.socket.expired(); });
    for (const auto& seat : seats) {
      if (branchID != 0 && seat.branchID != branchID) continue;
      if (!exceptTerminal.empty() && seat.terminalID == exceptTerminal) continue;
      if (auto socket = seat.socket.lock()) to.push_back(std::move(socket));
    }
    if (seats.empty()) rooms.erase(room);
  }
  if (to.empty()) return;
  auto shared = std::make_shared<const std::string>(message);
  for (const auto& socket : to) socket->Send(shared);
}

void Relay::Join(HandoverPtr connection, Member member) {
  const uint64_t tenantID = member.tenantID;
  Impl::Seat seat{member.branchID, member.terminalID, {}};
  auto socket = std::make_shared<Socket>(std::move(*connection), std::move(member));
  seat.socket = socket;
  {
    std::lock_guard lock(impl_->mu);
    // Once closed, the connection ends with the socket, never accepted.
    if (impl_->closed) return;
    impl_->rooms[tenantID].push_back(std::move(seat));
  }
  socket->Start();
}

void Relay::CloseAll() {
  std::vector<std::shared_ptr<Socket>> open;
  {
    std::lock_guard lock(impl_->mu);
    impl_->closed = true;
    for (auto& [tenant, seats] : impl_->rooms) {
      for (auto& seat : seats) {
        if (auto socket = seat.socket.lock()) open.push_back(std::move(socket));
      }
    }
    impl_->rooms.clear();
  }
  for (const auto& socket : open) socket->Close();
}

}  // namespace zentrel::cloudserver
