// Listening sockets of the tests' servers: on 127.0.0.1, at a port of the system's choice.
#pragma once

namespace quarne::test {

// The listening socket's descriptor (close-on-exec), and its port in port; raises
// std::runtime_error when the system refuses.
int ListenOnLoopback(int& port);

}  // namespace quarne::test
