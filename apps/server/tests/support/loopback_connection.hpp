#pragma once
// A server-side Connection on loopback with a blocking test client at the other end.

#include "server/connection.hpp"
#include "support/test_client.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace sopora::server::test {

class ConnectionTest : public ::testing::Test {
protected:
    ConnectionTest() : acceptor_(io_, {asio::ip::tcp::v4(), 0}) {}

    // Small buffers on both ends make a peer that does not read stall a large write quickly.
    std::shared_ptr<Connection> accept(std::chrono::milliseconds writeBound, bool smallBuffers = false) {
        client_ = TestClient::connect(acceptor_.local_endpoint().port(), withReceiveBuffer(smallBuffers ? 4096 : 0));
        asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket);
        if (smallBuffers) {
            socket.set_option(asio::socket_base::send_buffer_size(4096));
        }
        return std::make_shared<Connection>(std::move(socket), writeBound);
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::optional<TestClient> client_;
};

}  // namespace sopora::server::test
