// The skeleton of the tests' own loopback servers: a listening socket on 127.0.0.1, a thread that
// accepts, one thread per connection, and a stop pipe that wakes every wait when the server goes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace tolvane::test {

class LoopbackListener {
public:
    // Listens on `port` (0: one the system chooses; else that one, with SO_REUSEADDR) and calls
    // `serve` on a thread of its own for each connection, which it must close. Throws
    // std::runtime_error naming `what` when it cannot listen.
    LoopbackListener(const char* what, int port, std::function<void(int client)> serve);
    // Stops, as stop() does.
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    // Connections accepted so far.
    int accepted() const { return accepted_; }
    // Readable once the server stops: handlers poll it beside their socket.
    int stopSignal() const { return stopPipe_[0]; }
    // Waits up to `wait` (negative: without limit) and tells whether the server is stopping.
    bool stopping(std::chrono::milliseconds wait) const;
    // Wakes every handler, waits for them and the acceptor, and closes the listener. The owner
    // calls it first thing in its destructor, while what the handlers use is still there.
    void stop();

private:
    void acceptLoop();

    std::function<void(int)> serve_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> accepted_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> handlers_;
};

}  // namespace tolvane::test
