// Threads. A started thread object may be kept for the life of the process
// without ever being joined.
#pragma once

#include <functional>
#include <memory>

namespace vrax::platform {

class Thread {
public:
    Thread();
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    ~Thread();

    // Starts `body` on a new thread; false when the system refuses.
    bool Start(std::function<void()> body);
    bool Started() const { return impl_ != nullptr; }
    // Waits for the thread to end.
    void Join();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vrax::platform
