// Handover: a connection the front passes on once it admitted a websocket handshake on it:
// the TCP stream (its executor a strand of the front's io threads), the handshake request,
// still to be answered with the accept, and the client's place among its open connections,
// which its owner keeps as long as the connection lives. Beast is heavy: only front.cpp and
// relay.cpp include this.
//
// Thread-safety: a value moved from one owner to the next; its stream is used on its strand.
#pragma once

// Boost 1.74's Asio misses this include under C++20.
#include <utility>

#include <memory>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace zentrel::cloudserver {

struct Handover {
  boost::beast::tcp_stream stream;
  boost::beast::http::request<boost::beast::http::string_body> request;
  // Given back to the front when the last copy goes.
  std::shared_ptr<void> clientSlot;
};

}  // namespace zentrel::cloudserver
