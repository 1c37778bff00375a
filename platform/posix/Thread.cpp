#include "vrax/platform/Thread.h"

#include <system_error>
#include <thread>

namespace vrax::platform {

struct Thread::Impl {
    std::thread thread;
};

Thread::~Thread() {
    // A thread that is still attached is left to run until the process ends.
    if (impl_ && impl_->thread.joinable()) impl_->thread.detach();
}

bool Thread::Start(std::function<void()> body) {
    if (impl_) return false;
    auto impl = std::make_unique<Impl>();
    try {
        impl->thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    impl_ = std::move(impl);
    return true;
}

void Thread::Join() {
    if (impl_ && impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace vrax::platform

namespace vrax::platform {
Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&&) noexcept = default;
}  // namespace vrax::platform
