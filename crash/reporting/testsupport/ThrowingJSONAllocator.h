#pragma once
// A RapidJSON allocator that throws std::bad_alloc where RapidJSON's own hands back nothing and
// RapidJSON then writes through it: a reader or writer of the sinks that runs out of memory
// fails as an error its caller can catch, never as a crash. The types below are RapidJSON's
// documents, buffers, readers and writers over it. Stateless; any thread.

#include <cstdlib>
#include <new>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace crashsink {

struct ThrowingJSONAllocator {
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size) {
        if (size == 0) return nullptr;
        void* memory = std::malloc(size);
        if (!memory) throw std::bad_alloc();
        return memory;
    }
    void* Realloc(void* original, std::size_t, std::size_t size) {
        if (size == 0) {
            std::free(original);
            return nullptr;
        }
        // On failure the original block stays the caller's, as it was.
        void* memory = std::realloc(original, size);
        if (!memory) throw std::bad_alloc();
        return memory;
    }
    static void Free(void* memory) { std::free(memory); }
};

using JSONDocument = rapidjson::GenericDocument<rapidjson::UTF8<>,
                                                rapidjson::MemoryPoolAllocator<ThrowingJSONAllocator>,
                                                ThrowingJSONAllocator>;
using JSONStringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, ThrowingJSONAllocator>;
using JSONReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingJSONAllocator>;
using JSONWriter = rapidjson::Writer<JSONStringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingJSONAllocator>;

}  // namespace crashsink
