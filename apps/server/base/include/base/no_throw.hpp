#pragma once
// Completion token for awaited Asio operations that report failures as values: the server treats every I/O
// failure as an ordinary outcome (a client went away), never as an exception that could end a task early.

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace sopora::server {

inline constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace sopora::server
