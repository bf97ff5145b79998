#pragma once

// The one place that includes Boost.Asio and Boost.Beast. <utility> must come first: Boost 1.74's
// awaitable.hpp uses std::exchange without including it, which g++ 12 in C++23 mode rejects.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace plovet::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
}  // namespace plovet::net
