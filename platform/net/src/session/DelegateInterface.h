#pragma once
// Finds one interface (NSURLSessionTaskDelegate, NSURLSessionDataDelegate ...) of a session's
// delegate. The cast down through the delegate's bases costs more than the rest of an event's
// delegate lookup, while its answer depends only on the object's own class and on which of its
// NSURLSessionDelegate parts the pointer names: it is worked out once for such a class and part
// and then found again by a comparison.
// Thread: any; each thread keeps its own few answers, so no locks. Lifetime: nothing of an
// object is kept, only where its class lays out the interface.

#include <platform_net/NSURLSessionDelegate.h>

#include <array>
#include <cstddef>
#include <typeinfo>

template <class T>
T* delegateInterface(NSURLSessionDelegate* delegate) {
    if (!delegate) return nullptr;
    struct Answer {
        const std::type_info* type = nullptr;  // the object's own class
        std::ptrdiff_t part = 0;               // where the NSURLSessionDelegate part lies in it
        std::ptrdiff_t interface = -1;         // where T lies in it; -1: it is no T
    };
    // A process has few delegate classes; more only costs a cast again now and then.
    constexpr std::size_t kAnswers = 4;
    thread_local std::array<Answer, kAnswers> answers;
    thread_local std::size_t replaced = 0;

    char* whole = static_cast<char*>(dynamic_cast<void*>(delegate));
    const std::type_info* type = &typeid(*delegate);
    const std::ptrdiff_t part = reinterpret_cast<char*>(delegate) - whole;
    for (const Answer& answer : answers) {
        if (answer.type == type && answer.part == part)
            return answer.interface < 0 ? nullptr : reinterpret_cast<T*>(whole + answer.interface);
    }
    T* cast = dynamic_cast<T*>(delegate);
    answers[replaced] = {type, part, cast ? reinterpret_cast<char*>(cast) - whole : -1};
    replaced = (replaced + 1) % kAnswers;
    return cast;
}
