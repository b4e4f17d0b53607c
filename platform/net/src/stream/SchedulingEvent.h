#pragma once
// The event an input stream owes its delegate as soon as it is scheduled on a run loop:
// bytes available while it is open, the end once it is at its end, none otherwise.
// Pure; the stream posts what it answers.

#include <platform_net/NSStream.h>

inline NSStreamEvent eventOnScheduling(NSStreamStatus status) {
    switch (status) {
        case NSStreamStatusOpen: return NSStreamEventHasBytesAvailable;
        case NSStreamStatusAtEnd: return NSStreamEventEndEncountered;
        default: return NSStreamEventNone;
    }
}
