// The kit's thread and aligned-memory services.
#include "gwnum.h"

#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

struct GwThread {
    std::thread thread;
};

GwThread* gwthread_start(GwThreadEntry entry, void* arg) {
    if (!entry) return nullptr;
    GwThread* t = new (std::nothrow) GwThread;
    if (!t) return nullptr;
    try {
        t->thread = std::thread(entry, arg);
    } catch (const std::system_error&) {
        delete t;
        return nullptr;
    }
    return t;
}

void gwthread_wait(GwThread* t) {
    if (!t) return;
    if (t->thread.joinable()) t->thread.join();
    delete t;
}

void* gwaligned_alloc(size_t size, size_t alignment) {
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    if (alignment & (alignment - 1)) return nullptr;
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
    return p;
}

void gwaligned_free(void* p) { std::free(p); }
