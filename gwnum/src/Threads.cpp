// The kit's thread and aligned-memory services.
#include "gwnum.h"
#include "core/System.h"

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
    return gwcore::SystemAlignedAlloc(size ? size : 1, alignment);
}

void gwaligned_free(void* p) { gwcore::SystemAlignedFree(p); }
