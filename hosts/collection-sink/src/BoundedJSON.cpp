/*
 * Copies one JSON text event by event from a non-recursive reader into a compact writer, counting
 * open arrays and objects so that nesting past kMaxJSONDepth stops the parse. readBoundedJSON
 * reports ok with the compact copy and the top value's type, tooDeep when the bound stopped the
 * reader, and notJSON for any other parse error. In both failure cases the partial copy is
 * dropped.
 */
#include "BoundedJSON.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>

#include "ThrowingJSONAllocator.h"

namespace {

using Writer = crashsink::JSONWriter;

// Hands each event of the reader to the writer, counting the open arrays and objects; past
// the bound it stops the reading.
struct DepthBoundedCopy {
    Writer& writer;
    unsigned depth = 0;
    bool tooDeep = false;
    rapidjson::Type type = rapidjson::kNullType;
    bool started = false;

    // Only the first event sets `type`, and the first event is always the top value, or the
    // opening of the top container.
    bool value(rapidjson::Type t) {
        if (!started) type = t;
        started = true;
        return true;
    }
    bool open(rapidjson::Type t) {
        value(t);
        // The 129th container opened inside the others sets tooDeep, and returning false makes the
        // reader stop with a parse error.
        if (++depth > kMaxJSONDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    }

    bool Null() { return value(rapidjson::kNullType) && writer.Null(); }
    bool Bool(bool b) { return value(b ? rapidjson::kTrueType : rapidjson::kFalseType) && writer.Bool(b); }
    bool Int(int i) { return value(rapidjson::kNumberType) && writer.Int(i); }
    bool Uint(unsigned u) { return value(rapidjson::kNumberType) && writer.Uint(u); }
    bool Int64(int64_t i) { return value(rapidjson::kNumberType) && writer.Int64(i); }
    bool Uint64(uint64_t u) { return value(rapidjson::kNumberType) && writer.Uint64(u); }
    bool Double(double d) { return value(rapidjson::kNumberType) && writer.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
        return value(rapidjson::kNumberType) && writer.RawNumber(s, n, copy);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        return value(rapidjson::kStringType) && writer.String(s, n, copy);
    }
    // A key is not a value, so it leaves `type` alone.
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return writer.Key(s, n, copy); }
    bool StartObject() { return open(rapidjson::kObjectType) && writer.StartObject(); }
    bool EndObject(rapidjson::SizeType n) {
        // The reader only ends containers it opened, so the depth goes back down to zero at the
        // end of valid text.
        --depth;
        return writer.EndObject(n);
    }
    bool StartArray() { return open(rapidjson::kArrayType) && writer.StartArray(); }
    bool EndArray(rapidjson::SizeType n) {
        --depth;
        return writer.EndArray(n);
    }
};

}  // namespace

BoundedJSON readBoundedJSON(std::string_view text) {
    BoundedJSON out;
    crashsink::JSONStringBuffer buffer;
    Writer writer(buffer);
    DepthBoundedCopy copy{writer};
    rapidjson::MemoryStream memory(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
    crashsink::JSONReader reader;
    // Iterative: the reader keeps its own stack on the heap, whatever the nesting.
    reader.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag>(input, copy);
    // tooDeep is checked first, because the stop it caused also shows as a parse error and would
    // otherwise read as notJSON.
    if (copy.tooDeep) {
        out.outcome = BoundedJSON::Outcome::tooDeep;
    } else if (!reader.HasParseError()) {
        out.outcome = BoundedJSON::Outcome::ok;
        out.type = copy.type;
        out.compact.assign(buffer.GetString(), buffer.GetSize());
    }
    return out;
}
