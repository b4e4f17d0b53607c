/*
 * Inspects possibly corrupt memory at crash time as runtime classes and objects, reading every
 * byte through the crmem_ copy routines so that each check reports failure when a read fails. A
 * class record is recognised by its magic value, an identifier name, a readable instance-variable
 * table and a short superclass chain. A pointer that is not itself such a class counts as an
 * object when its isa slot, at the offset fetched at load, points at one. Only NSURL objects get
 * content support, through their _absoluteString variable, while number, date, array and
 * tagged-pointer checks return fixed values. Two string helpers check UTF-8 text and pull a hex
 * number out of text.
 */
#include <crash_core/CRMemory.h>
#include <crash_core/CRObjC.h>

#include <platform_runtime/NSObject.h>
#include <platform_runtime/ObjCClassRecord.h>

#include <cstdint>
#include <cstring>

namespace {

// Read at load, so crash-time code never runs the runtime's lazy initialisation.
const size_t gIsaOffset = NSObject::isaOffset();

// The address `offset` bytes past `base`, in integer arithmetic: at crash time a base is whatever a
// register or a slot held, and pointer arithmetic that leaves the address space is undefined (the
// sanitizer build stops the crash capture there).
const void* offsetAddress(const void* base, uintptr_t offset) {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + offset);
}

// Bounds on the walk and the probes: a chain of more than 20 superclass links, which a cycle in
// corrupt memory would produce, is rejected. Names are read at most 128 bytes and type codes 100.
constexpr int kMaxSuperclassSteps = 20;
constexpr int kNameProbe = 128;
constexpr int kTypeProbe = 100;

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// A valid identifier: at least two readable bytes, a letter or underscore first, then name
// characters up to a NUL within what could be read.
bool isValidName(const char* name) {
    char copy[kNameProbe];
    size_t n = crmem_copyMaxPossible(name, copy, sizeof copy);
    // n counts the readable bytes copied, so a one-letter name like "x" passes with n of 2 through
    // its NUL at index 1. A name with no NUL inside the probed or readable bytes falls out of the
    // loop as invalid.
    if (n < 2 || !isNameStart(copy[0])) return false;
    for (size_t i = 1; i < n; ++i) {
        if (copy[i] == '\0') return true;
        if (!isNameChar(copy[i])) return false;
    }
    return false;
}

bool isValidTypeCode(const char* type) {
    char copy[kTypeProbe];
    size_t n = crmem_copyMaxPossible(type, copy, sizeof copy);
    // The first byte must be printable and not a space (0x21 to 0x7E), and a NUL must lie within
    // the readable probe, so an empty or unterminated code is rejected.
    if (n == 0 || copy[0] <= 0x20 || copy[0] > 0x7E) return false;
    return std::memchr(copy, 0, n) != nullptr;
}

bool readRecord(const void* pointer, ObjCClassRecord* record) {
    // Null, unreadable and magic-less pointers are all refused, so every later field access works
    // on a checked local copy.
    return pointer && crmem_copySafely(pointer, record, sizeof *record) && record->magic == OBJC_CLASS_RECORD_MAGIC;
}

// The class check: a readable record with the magic, an identifier name, at most 20
// superclass steps to the root, and a readable instance-variable table.
bool isValidClass(const void* pointer) {
    ObjCClassRecord record;
    if (!readRecord(pointer, &record) || !isValidName(record.name)) return false;
    if (record.ivarCount) {
        // A table of more than 4096 entries is taken as corruption before any entry is read; each
        // entry's name and type code must then pass the same checks as class names.
        if (record.ivarCount > 4096) return false;
        for (uint32_t i = 0; i < record.ivarCount; ++i) {
            ObjCIvarRecord ivar;
            if (!crmem_copySafely(record.ivars + i, &ivar, sizeof ivar)) return false;
            if (!isValidName(ivar.name) || !isValidTypeCode(ivar.typeCode)) return false;
        }
    }
    const void* super = record.superclass;
    for (int step = 0; super; ++step) {
        ObjCClassRecord s;
        // step reaches 20 only after 20 readable superclass records, so a looping chain or one
        // deeper than that fails; a null superclass ends the walk at the root.
        if (step >= kMaxSuperclassSteps || !readRecord(super, &s)) return false;
        super = s.superclass;
    }
    return true;
}

const void* classOf(const void* object) {
    const void* isa = nullptr;
    if (!object) return nullptr;
    // A failed read of the isa slot gives null, which readRecord later refuses.
    if (!crmem_copySafely(offsetAddress(object, gIsaOffset), &isa, sizeof isa)) return nullptr;
    return isa;
}

bool readIvar(const void* classPointer, int index, ObjCIvarRecord* ivar) {
    ObjCClassRecord record;
    // The index is checked against the count in a freshly read record, so a negative or
    // out-of-range index fails before the table is touched.
    if (index < 0 || !readRecord(classPointer, &record) || static_cast<uint32_t>(index) >= record.ivarCount) return false;
    return crmem_copySafely(offsetAddress(record.ivars, static_cast<uintptr_t>(index) * sizeof *ivar), ivar, sizeof *ivar);
}

// A std::string member read through safe reads: its data pointer and length.
bool readStdString(const void* at, const char** data, size_t* length) {
    struct Layout {
        const char* data;
        size_t length;
    } s;
    if (!crmem_copySafely(at, &s, sizeof s)) return false;
    *data = s.data;
    *length = s.length;
    return true;
}

// The URL's absolute string: the class's "_absoluteString" variable.
bool urlText(const void* object, const char** data, size_t* length) {
    CRObjCIvar ivar;
    ObjCIvarRecord record;
    const void* cls = classOf(object);
    // The variable is found by name on the object's own class, then its record is read again by
    // index to get its byte offset within the object.
    if (!crobjc_ivarNamed(cls, "_absoluteString", &ivar) || !readIvar(cls, ivar.index, &record)) return false;
    return readStdString(offsetAddress(object, record.offset), data, length);
}

// Bounded text output that never writes past the buffer and keeps it terminated.
struct Out {
    char* buffer;
    int length;
    int used = 0;
    void put(char c) {
        // One byte is always held back for the terminator: with length 4 at most 3 characters are
        // stored, later ones are dropped silently, and used stops counting.
        if (used + 1 < length) buffer[used++] = c;
        // Rewriting the terminator after every put keeps the buffer a valid string at each step; a
        // zero length writes nothing at all.
        if (length > 0) buffer[used] = '\0';
    }
    void text(const char* s) {
        while (*s) put(*s++);
    }
    void hex32(uint32_t v) {
        static const char kHex[] = "0123456789abcdef";
        text("0x00000000");
        for (int shift = 28; shift >= 0; shift -= 4) put(kHex[(v >> shift) & 15]);
    }
};

}  // namespace

extern "C" {

// Tagged pointers are never reported, so callers always take the ordinary object path.
bool crobjc_isTaggedPointer(const void*) { return false; }
bool crobjc_isValidTaggedPointer(const void*) { return false; }
uintptr_t crobjc_taggedPointerPayload(const void* pointer) {
    // Keeps the low 60 bits of the pointer value.
    return reinterpret_cast<uintptr_t>(pointer) & 0x0FFFFFFFFFFFFFFFull;
}

const void* crobjc_isaPointer(const void* objectPointer) { return classOf(objectPointer); }

const char* crobjc_className(const void* classPointer) {
    ObjCClassRecord record;
    return readRecord(classPointer, &record) ? record.name : nullptr;
}

const char* crobjc_objectClassName(const void* objectPointer) {
    return crobjc_className(classOf(objectPointer));
}

CRObjCType crobjc_objectType(const void* pointer) {
    if (!pointer) return CRObjCTypeUnknown;
    // The pointer is tried as a class first and read as an object through its isa slot only if
    // that fails, so a class pointer is never reported as an object.
    if (isValidClass(pointer)) return CRObjCTypeClass;
    if (isValidClass(classOf(pointer))) return CRObjCTypeObject;
    return CRObjCTypeUnknown;
}

bool crobjc_isValidObject(const void* object) {
    if (crobjc_objectType(object) != CRObjCTypeObject) return false;
    // Objects of any class but NSURL pass once their class is valid; an NSURL also needs its
    // string data readable, first one byte and then its whole length (one byte when the length is
    // zero).
    if (crobjc_objectClassType(object) != CRObjCClassTypeURL) return true;
    const char* data;
    size_t length;
    char probe[1];
    return urlText(object, &data, &length) && (length == 0 || crmem_copySafely(data, probe, 1)) &&
           crmem_isMemoryReadable(data, length ? length : 1);
}

CRObjCClassType crobjc_objectClassType(const void* object) {
    const char* name = crobjc_objectClassName(object);
    char copy[8];
    // Six bytes are compared, the five letters and the NUL, so only the exact name NSURL matches
    // and not a longer name starting with it; a name with fewer than six readable bytes counts as
    // unknown.
    if (!name || !crmem_copySafely(name, copy, 6)) return CRObjCClassTypeUnknown;
    return std::memcmp(copy, "NSURL", 6) == 0 ? CRObjCClassTypeURL : CRObjCClassTypeUnknown;
}

int crobjc_ivarCount(const void* classPointer) {
    ObjCClassRecord record;
    return readRecord(classPointer, &record) ? static_cast<int>(record.ivarCount) : 0;
}

int crobjc_ivarList(const void* classPointer, CRObjCIvar* dst, int capacity) {
    // Entries are read in order until capacity is reached or a record read fails; dst needs room
    // for capacity entries, and the return is the count written.
    int n = crobjc_ivarCount(classPointer);
    int written = 0;
    for (int i = 0; i < n && written < capacity; ++i) {
        ObjCIvarRecord ivar;
        if (!readIvar(classPointer, i, &ivar)) break;
        dst[written++] = {ivar.name, ivar.typeCode, i};
    }
    return written;
}

bool crobjc_ivarNamed(const void* classPointer, const char* name, CRObjCIvar* dst) {
    if (!name) return false;
    size_t n = std::strlen(name);
    int count = crobjc_ivarCount(classPointer);
    for (int i = 0; i < count; ++i) {
        ObjCIvarRecord ivar;
        char copy[kNameProbe];
        // Names of 127 or more characters can never match, since their copy plus NUL would not fit
        // the 128-byte buffer.
        if (!readIvar(classPointer, i, &ivar) || n + 1 > sizeof copy) continue;
        // The comparison includes the terminating NUL, so "_abs" does not match "_absoluteString":
        // the fifth bytes differ, '\0' against 'o'.
        if (crmem_copyMaxPossible(ivar.name, copy, n + 1) == n + 1 && std::memcmp(copy, name, n + 1) == 0) {
            *dst = {ivar.name, ivar.typeCode, i};
            return true;
        }
    }
    return false;
}

bool crobjc_ivarValue(const void* objectPointer, int ivarIndex, void* dst) {
    ObjCIvarRecord ivar;
    if (!readIvar(classOf(objectPointer), ivarIndex, &ivar)) return false;
    // At most 8 bytes are copied, so dst must hold 8; a zero-size variable reports failure.
    size_t size = ivar.size < 8 ? ivar.size : 8;
    return size > 0 && crmem_copySafely(static_cast<const char*>(objectPointer) + ivar.offset, dst, size);
}

int crobjc_copyStringContents(const void* object, char* dst, int maxLength) {
    if (!dst || maxLength < 1) return 0;
    dst[0] = '\0';
    const char* data;
    size_t length;
    if (crobjc_objectClassType(object) != CRObjCClassTypeURL || !urlText(object, &data, &length)) return 0;
    // One byte is kept for the NUL: with maxLength 512 and a 600-byte string, 511 bytes are taken.
    size_t take = length < static_cast<size_t>(maxLength - 1) ? length : static_cast<size_t>(maxLength - 1);
    // got can be smaller than take when the text's memory is only partly readable; the terminator
    // goes right after what was copied.
    size_t got = take ? crmem_copyMaxPossible(data, dst, take) : 0;
    dst[got] = '\0';
    return static_cast<int>(got);
}

int crobjc_stringLength(const void* object) {
    const char* data;
    size_t length;
    if (crobjc_objectClassType(object) != CRObjCClassTypeURL || !urlText(object, &data, &length)) return 0;
    return static_cast<int>(length);
}

// Number, date and array queries do no reads: they return NaN, zero or an empty count for every
// pointer.
double crobjc_numberAsFloat(const void*) { return __builtin_nan(""); }
int64_t crobjc_numberAsInteger(const void*) { return 0; }
double crobjc_dateContents(const void*) { return 0; }
int crobjc_arrayCount(const void*) { return 0; }
int crobjc_arrayContents(const void*, uintptr_t*, int) { return 0; }

int crobjc_getDescription(void* object, char* buffer, int bufferLength) {
    if (!buffer || bufferLength < 1) return 0;
    Out out{buffer, bufferLength};
    buffer[0] = '\0';
    const char* name = crobjc_objectClassName(object);
    char nameCopy[kNameProbe];
    // The class name comes from memory that may be corrupt, so it is copied at most 127 bytes and
    // terminated here.
    size_t n = name ? crmem_copyMaxPossible(name, nameCopy, sizeof nameCopy - 1) : 0;
    nameCopy[n] = '\0';
    out.put('<');
    out.text(nameCopy);
    out.text(": ");
    // Only the low 32 bits of the object's address appear in the text.
    out.hex32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)));
    out.put('>');
    if (crobjc_objectClassType(object) == CRObjCClassTypeURL) {
        char text[512];
        // URL text is capped at 511 bytes here, and out truncates again at the end of the caller's
        // buffer.
        crobjc_copyStringContents(object, text, sizeof text);
        out.text(": \"");
        out.text(text);
        out.put('"');
    }
    // used counts the stored characters, not the terminator.
    return out.used;
}

bool crstring_isNullTerminatedUTF8String(const void* memory, int minLength, int maxLength) {
    if (maxLength < 1 || !memory) return false;
    char buffer[1024];
    // Probes at most 1024 bytes; a larger maxLength is clamped.
    if (maxLength > static_cast<int>(sizeof buffer)) maxLength = sizeof buffer;
    int readable = static_cast<int>(crmem_copyMaxPossible(memory, buffer, static_cast<size_t>(maxLength)));
    const auto* p = reinterpret_cast<const unsigned char*>(buffer);
    for (int i = 0; i < readable; ++i) {
        unsigned char c = p[i];
        // Success needs a NUL at index minLength or later: with minLength 3, "ab\0" fails while
        // "abc\0" passes.
        if (c == 0) return i >= minLength;
        // Control bytes other than tab, newline and carriage return reject the text.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (c >= 0x80) {
            int more;
            if ((c & 0xE0) == 0xC0) more = 1;
            else if ((c & 0xF0) == 0xE0) more = 2;
            else if ((c & 0xF8) == 0xF0) more = 3;
            else if ((c & 0xFC) == 0xF8) more = 4;
            else if ((c & 0xFE) == 0xFC) more = 5;
            else return false;
            // Every continuation byte must lie within both maxLength and the readable bytes: for
            // the two-byte é (0xC3 0xA9) the lead gives more = 1, and index 1 must hold a 10xxxxxx
            // byte.
            if (i + more >= maxLength || i + more >= readable) return false;
            for (int k = 1; k <= more; ++k)
                if ((p[i + k] & 0xC0) != 0x80) return false;
            i += more;
        }
    }
    // Running out of readable bytes without meeting a NUL is a failure.
    return false;
}

bool crstring_extractHexValue(const char* string, int stringLength, uint64_t* result) {
    if (!string || stringLength < 1 || !result) return false;
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Only the first lowercase "0x" followed by a hex digit counts, and i + 2 < stringLength keeps
    // that digit inside the string.
    for (int i = 0; i + 2 < stringLength; ++i) {
        if (string[i] != '0' || string[i + 1] != 'x' || hex(string[i + 2]) < 0) continue;
        uint64_t v = 0;
        // Digits are taken up to the first non-hex byte or the end: in "at 0x1F!" the value is 31.
        for (int k = i + 2; k < stringLength && hex(string[k]) >= 0; ++k) v = v * 16 + static_cast<uint64_t>(hex(string[k]));
        *result = v;
        return true;
    }
    return false;
}

}  // extern "C"
