#pragma once
// One T per thread, made on the thread's first use and deleted when the thread ends, without a
// thread_local that has a destructor: the C++ runtime registers such a destructor under the
// dynamic loader's lock, so a thread's first use of one waits for any library another thread is
// loading meanwhile (the app loads its transfer library that way while it starts). This
// registers the deletion with a pthread key instead, which takes no loader lock.
//
// Thread safety: get() answers the calling thread's object; use it on that thread only.
// Lifetime: deleted when a thread made with pthread_create / std::thread ends (after the
// thread's thread_local objects, so their destructors may still use it); the main thread's
// lives until the process ends. One object per thread and type T: give each use a type of its
// own.

#include <pthread.h>

template <typename T>
class PerThreadObject {
public:
    PerThreadObject() = delete;

    static T& get() {
        if (T* mine = current) [[likely]]
            return *mine;
        return make();
    }

private:
    static void destroy(void* object) {
        current = nullptr;  // a later use on this thread makes a new one
        delete static_cast<T*>(object);
    }

    static T& make() {
        static const bool keyMade = pthread_key_create(&key, &destroy) == 0;
        T* mine = new T();
        // Without a key (the process ran out of them) the object lives as long as the process.
        if (keyMade) (void)pthread_setspecific(key, mine);
        current = mine;
        return *mine;
    }

    static inline thread_local T* current = nullptr;  // trivially destructible: no exit registration
    static inline pthread_key_t key{};
};
