#include "vrax/platform/Thread.h"

#include <windows.h>

namespace vrax::platform {

struct Thread::Impl {
    HANDLE handle = nullptr;
    // Closing the handle leaves the thread running until the process ends.
    ~Impl() {
        if (handle) CloseHandle(handle);
    }
};

namespace {

DWORD WINAPI RunBody(void* parameter) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    (*body)();
    return 0;
}

}  // namespace

Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&&) noexcept = default;

Thread::~Thread() = default;

bool Thread::Start(std::function<void()> body) {
    if (impl_) return false;
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    HANDLE h = CreateThread(nullptr, 0, &RunBody, owned.get(), 0, nullptr);
    if (!h) return false;
    owned.release();
    impl_ = std::make_unique<Impl>();
    impl_->handle = h;
    return true;
}

void Thread::Join() {
    if (impl_ && impl_->handle) {
        WaitForSingleObject(impl_->handle, INFINITE);
        CloseHandle(impl_->handle);
        impl_->handle = nullptr;
    }
}

}  // namespace vrax::platform
