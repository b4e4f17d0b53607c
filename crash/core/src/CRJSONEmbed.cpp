/*
 * Copies a JSON document into a document being built with a CRJSONEncoder, by running the decoder
 * with callbacks that re-add each decoded element to the encoder. The text comes either from
 * memory or from a file read through a small window, and the top element takes the caller's name.
 * Embed counts the containers it opened, so finish can close any left open when closeLastContainer
 * is set, including after a decode error.
 */
#include <crash_core/CRJSONCodec.h>

#include <platform_foundation/SandboxFile.h>

#include "CRJSONDecoder.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kNameBuffer = 100;
constexpr int kStringBuffer = 5000;
// For files, a string's content must be under 500 bytes, and every token must fit within the
// 1000-byte window.
constexpr int kFileStringBuffer = 500;
constexpr int kFileWindow = 1000;

// Re-encodes decoded elements into the encoder; the top element takes the caller's name.
struct Embed {
    CRJSONEncoder* encoder;
    const char* topName;
    bool closeLastContainer;
    bool atTop = true;
    int opened = 0;  // containers opened by this embedding and still open

    const char* name(const char* decoded) {
        // Only the first call gets topName. The decoder passes null for the top element, so the
        // caller's name replaces nothing.
        if (!atTop) return decoded;
        atTop = false;
        return topName;
    }
};

Embed* of(void* user) { return static_cast<Embed*>(user); }

int onBoolean(const char* name, bool value, void* user) {
    return crjson_addBooleanElement(of(user)->encoder, of(user)->name(name), value);
}
int onFloatingPoint(const char* name, double value, void* user) {
    return crjson_addFloatingPointElement(of(user)->encoder, of(user)->name(name), value);
}
int onInteger(const char* name, int64_t value, void* user) {
    return crjson_addIntegerElement(of(user)->encoder, of(user)->name(name), value);
}
int onUnsignedInteger(const char* name, uint64_t value, void* user) {
    return crjson_addUIntegerElement(of(user)->encoder, of(user)->name(name), value);
}
int onNull(const char* name, void* user) {
    return crjson_addNullElement(of(user)->encoder, of(user)->name(name));
}
int onString(const char* name, const char* value, void* user) {
    return crjson_addStringElement(of(user)->encoder, of(user)->name(name), value, -1);
}
int onBeginObject(const char* name, void* user) {
    int result = crjson_beginObject(of(user)->encoder, of(user)->name(name));
    // opened counts only containers the encoder accepted, so finish ends only those.
    if (!result) of(user)->opened++;
    return result;
}
int onBeginArray(const char* name, void* user) {
    int result = crjson_beginArray(of(user)->encoder, of(user)->name(name));
    if (!result) of(user)->opened++;
    return result;
}
int onEndContainer(void* user) {
    Embed* e = of(user);
    // Without closeLastContainer the embedded text's outer container stays open for the
    // caller, unless the encoder is nested three or more levels deep.
    if (!e->closeLastContainer && e->encoder->containerLevel < 3) return CRJSON_OK;
    e->opened--;
    return crjson_endContainer(e->encoder);
}
int onEndData(void*) { return CRJSON_OK; }

// Initialised by position, so this order must follow the field order of CRJSONDecodeCallbacks.
const CRJSONDecodeCallbacks kCallbacks = {onBoolean,     onFloatingPoint, onInteger,      onNull,   onString,
                                          onBeginObject, onBeginArray,    onEndContainer, onEndData, onUnsignedInteger};

int finish(Embed& e, int result) {
    // Closes what a failed or cut-off decode left open: for {"a":[1 two containers were opened, so
    // two are ended. The decode's own error is kept, and a close error is returned only when
    // decoding succeeded.
    if (e.closeLastContainer)
        while (e.opened > 0) {
            e.opened--;
            int r = crjson_endContainer(e.encoder);
            if (!result) result = r;
        }
    return result;
}

}  // namespace

extern "C" {

int crjson_addJSONElement(CRJSONEncoder* encoder, const char* name, const char* jsonData, int jsonDataLength,
                          bool closeLastContainer) {
    char names[kNameBuffer];
    char strings[kStringBuffer];
    Embed e{encoder, name, closeLastContainer};
    crjson_detail::Source source{const_cast<char*>(jsonData)};
    // Null or empty data decodes as incomplete.
    source.end = jsonData && jsonDataLength > 0 ? jsonDataLength : 0;
    crjson_detail::Buffers buffers{names, kNameBuffer, strings, kStringBuffer};
    int errorOffset = 0;
    // errorOffset is filled but not passed on to the caller.
    return finish(e, crjson_detail::decode(source, buffers, &kCallbacks, &e, &errorOffset));
}

int crjson_addJSONFromFile(CRJSONEncoder* encoder, const char* name, const char* filename,
                           bool closeLastContainer) {
    char strings[kFileStringBuffer];
    char window[kFileWindow];
    // Both buffers live on the stack for this call only.
    return crjson_addJSONFromFileWithBuffers(encoder, name, filename, closeLastContainer, window, kFileWindow, strings,
                                             kFileStringBuffer);
}

int crjson_addJSONFromFileWithBuffers(CRJSONEncoder* encoder, const char* name, const char* filename,
                                      bool closeLastContainer, char* window, int windowLength, char* strings,
                                      int stringLength) {
    char names[kNameBuffer];
    Embed e{encoder, name, closeLastContainer};
    crjson_detail::Source source{window};
    source.capacity = windowLength;
    int fd = filename ? SandboxFile::open(filename, O_RDONLY | O_NOFOLLOW) : -1;
    // An unopened file reads as no data: an incomplete decode.
    source.fd = fd;
    source.eof = fd < 0;
    // Names use a fixed 100-byte buffer, while string values and number text use the caller's
    // strings buffer.
    crjson_detail::Buffers buffers{names, kNameBuffer, strings, stringLength};
    int errorOffset = 0;
    int result = crjson_detail::decode(source, buffers, &kCallbacks, &e, &errorOffset);
    // The file is closed before finish, whatever the result; finish only works on the encoder.
    if (fd >= 0) ::close(fd);
    return finish(e, result);
}

}  // extern "C"
