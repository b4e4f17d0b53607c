/*
 * Reads and writes Thrift structs whose fields are listed by the table fields() returns. read and
 * write check the protocol's type once and run the templated bodies in ZVTStructAccess, so the
 * binary protocol gets direct calls, and a memory-buffer transport gets checks on announced sizes
 * and type bytes before the library acts on them. Each table entry has a slot in slots_. Bits in
 * set_ mark which fields are set, and bits in hasText_ mark which string fields hold text, which
 * lives apart from the slot's value. The same table drives description, equality and keyed
 * archiving through NSCoder.
 */
#include <analytics_common/ZVTStruct.h>

#include <cinttypes>
#include <cstdio>
#include <type_traits>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include <platform_foundation/NSCoder.h>

using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
namespace tp = apache::thrift::protocol;

namespace {

// The wire type a field is written with and must arrive with on read. String and Binary share
// T_STRING, so either kind accepts the other's bytes on the wire.
TType wireType(ZVTStruct::Kind kind) {
    switch (kind) {
        case ZVTStruct::Kind::String:
        case ZVTStruct::Kind::Binary: return tp::T_STRING;
        case ZVTStruct::Kind::I32: return tp::T_I32;
        case ZVTStruct::Kind::I64: return tp::T_I64;
        case ZVTStruct::Kind::Struct: return tp::T_STRUCT;
        case ZVTStruct::Kind::Map: return tp::T_MAP;
        case ZVTStruct::Kind::List: return tp::T_LIST;
    }
    return tp::T_STOP;
}

using apache::thrift::transport::TMemoryBuffer;
using Binary = apache::thrift::protocol::TBinaryProtocol;

// Rejects a count that cannot fit in what is left of a memory buffer (other transports are
// bounded by the protocol's own limits only), before anything is reserved.
void checkAnnounced(TMemoryBuffer* memory, int64_t count, int64_t minBytesEach) {
    // Example: a map announcing 1,000,000 entries at 5 bytes each needs 5,000,000 bytes; with 200
    // bytes left it throws SIZE_LIMIT before any reserve. Without a memory buffer only the sign is
    // checked.
    if (count < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
    if (memory && count * minBytesEach > static_cast<int64_t>(memory->available_read()))
        throw TProtocolException(TProtocolException::SIZE_LIMIT);
}

// A string or binary: the announced length is checked against the buffer before the body
// is read (the library would size its string to the announced length first).
bool isWireType(uint8_t byte) {
    // Every type code the library defines is accepted, including ones this code never writes
    // (bool, double, set, UTF-8), because a skipped foreign field may carry them.
    switch (byte) {
        case tp::T_VOID:
        case tp::T_BOOL:
        case tp::T_BYTE:
        case tp::T_DOUBLE:
        case tp::T_I16:
        case tp::T_I32:
        case tp::T_U64:
        case tp::T_I64:
        case tp::T_STRING:
        case tp::T_STRUCT:
        case tp::T_MAP:
        case tp::T_SET:
        case tp::T_LIST:
        case tp::T_UTF8:
        case tp::T_UTF16: return true;
        default: return false;
    }
}

// The type bytes of the binary protocol's next field header (one byte, where a stop ends the
// struct) or map or list header, peeked in a memory buffer: a byte that names no wire type is
// refused before the library stores it in its type enumeration, where a value outside the
// enumeration is undefined.
template <class P>
void refuseUnknownTypes(TMemoryBuffer* memory, uint32_t typeBytes, bool stopAllowed) {
    // The peeked bytes are laid out as the binary protocol lays them out, so for any other
    // protocol nothing is checked here.
    if constexpr (std::is_same_v<P, Binary>) {
        if (!memory) return;
        uint32_t want = typeBytes;
        // borrow peeks without consuming: the library's header read that follows still reads the
        // same bytes.
        const uint8_t* head = memory->borrow(nullptr, &want);
        if (!head) return;  // too short: the library's read reports the truncation
        // A field header is one type byte, then an id; map headers give two type bytes (key,
        // value), and list or set headers give one.
        if (stopAllowed && head[0] == tp::T_STOP) return;
        // Example: map header bytes 11 and 12 (string, struct) pass; a byte of 200 throws
        // INVALID_DATA.
        for (uint32_t i = 0; i < typeBytes; ++i)
            if (!isWireType(head[i])) throw TProtocolException(TProtocolException::INVALID_DATA);
    }
}

template <class P>
uint32_t readText(P* protocol, TMemoryBuffer* memory, std::string& out, bool binary) {
    if (memory) {
        uint32_t want = 4;
        const uint8_t* head = memory->borrow(nullptr, &want);
        if (head) {
            // The length is big-endian. Bytes 0 0 1 0 give 256: with 100 bytes buffered (96 after
            // the length) this throws SIZE_LIMIT, while bytes 255 255 255 255 give -1 and throw
            // NEGATIVE_SIZE.
            const int32_t length = static_cast<int32_t>((uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) |
                                                        (uint32_t(head[2]) << 8) | uint32_t(head[3]));
            if (length < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
            if (static_cast<int64_t>(length) > static_cast<int64_t>(memory->available_read()) - 4)
                throw TProtocolException(TProtocolException::SIZE_LIMIT);
        }
    }
    // readBinary and readString differ only in the field's kind; the length check above applies to
    // both.
    return binary ? protocol->readBinary(out) : protocol->readString(out);
}

// Skips a value of an unknown or mistyped field. The library's own skip reads the type bytes
// of the value's nested fields, entries and elements straight into its type enumeration; here
// each one is checked first, as for the fields read above. Scalars and strings are left to
// the library, and its recursion limit still applies.
template <class P>
uint32_t skipValue(P* protocol, TMemoryBuffer* memory, TType type) {
    if constexpr (!std::is_same_v<P, Binary>) {
        // Other protocols use the library's skip unchanged, type checks and all.
        return protocol->skip(type);
    } else {
        // Made per call, so each nested struct, map, list or set level counts one toward the
        // protocol's depth and gives it back on return, also when an exception passes through.
        apache::thrift::protocol::TInputRecursionTracker depth(*protocol);
        uint32_t consumed = 0;
        switch (type) {
            case tp::T_STRUCT: {
                std::string name;
                consumed += protocol->readStructBegin(name);
                for (;;) {
                    TType fieldType;
                    int16_t id;
                    // The peek must come before readFieldBegin: once read, the byte is already in
                    // the enumeration.
                    refuseUnknownTypes<P>(memory, 1, true);
                    consumed += protocol->readFieldBegin(name, fieldType, id);
                    if (fieldType == tp::T_STOP) break;
                    consumed += skipValue(protocol, memory, fieldType);
                    consumed += protocol->readFieldEnd();
                }
                return consumed + protocol->readStructEnd();
            }
            case tp::T_MAP: {
                TType keyType, valueType;
                uint32_t count = 0;
                refuseUnknownTypes<P>(memory, 2, false);
                consumed += protocol->readMapBegin(keyType, valueType, count);
                for (uint32_t i = 0; i < count; ++i) {
                    consumed += skipValue(protocol, memory, keyType);
                    consumed += skipValue(protocol, memory, valueType);
                }
                return consumed + protocol->readMapEnd();
            }
            case tp::T_SET:
            case tp::T_LIST: {
                TType elementType;
                uint32_t count = 0;
                refuseUnknownTypes<P>(memory, 1, false);
                // Sets and lists share one header layout, so only the begin and end calls differ.
                consumed += type == tp::T_SET ? protocol->readSetBegin(elementType, count)
                                              : protocol->readListBegin(elementType, count);
                for (uint32_t i = 0; i < count; ++i) consumed += skipValue(protocol, memory, elementType);
                return consumed + (type == tp::T_SET ? protocol->readSetEnd() : protocol->readListEnd());
            }
            // Scalars and strings hold no nested type bytes, so the library's skip reads them as
            // they are.
            default: return consumed + protocol->skip(type);
        }
    }
}

uint32_t writeText(Binary* protocol, std::string_view text) { return protocol->writeString(text); }
// The generic protocol's writeString takes a std::string, so the view is copied first. The binary
// overload is picked for Binary* as the closer match.
uint32_t writeText(TProtocol* protocol, std::string_view text) { return protocol->writeString(std::string(text)); }

}  // namespace

// Reading and writing, instantiated for the binary protocol (calls the compiler can bind
// directly) and for any other protocol (virtual calls).
struct ZVTStructAccess {
    template <class P>
    static Value readElement(P* protocol, TMemoryBuffer* memory, const ZVTStruct::Field& field, uint32_t& consumed) {
        // A fresh element from the field's make() is filled by the same read, recursively, and its
        // byte count is added through consumed.
        auto element = field.make();
        consumed += read(*element, protocol, memory);
        return Value(element);
    }

    template <class P>
    static uint32_t read(ZVTStruct& self, P* protocol, TMemoryBuffer* memory) {
        using Kind = ZVTStruct::Kind;
        const auto& table = self.fields();
        uint32_t consumed = 0;
        std::string ignoredName;
        consumed += protocol->readStructBegin(ignoredName);
        for (;;) {
            TType type;
            int16_t id;
            refuseUnknownTypes<P>(memory, 1, true);
            consumed += protocol->readFieldBegin(ignoredName, type, id);
            if (type == tp::T_STOP) break;
            // A linear search by id; table.size() stands for no match, and with duplicate ids the
            // first entry wins.
            std::size_t index = table.size();
            for (std::size_t i = 0; i < table.size(); ++i) {
                if (table[i].id == id) {
                    index = i;
                    break;
                }
            }
            // Example: id 3 declared I32 arriving as T_STRING is skipped whole, and slot 3 keeps
            // whatever it held. read never clears slots first, so a field absent from the wire
            // keeps its earlier value and set bit.
            if (index == table.size() || wireType(table[index].kind) != type) {
                consumed += skipValue(protocol, memory, type);
                consumed += protocol->readFieldEnd();
                continue;
            }
            const ZVTStruct::Field& field = table[index];
            switch (field.kind) {
                case Kind::String:
                case Kind::Binary: {
                    std::string text;
                    consumed += readText(protocol, memory, text, field.kind == Kind::Binary);
                    // Binary bytes go into the slot's value as Data. String text goes through
                    // setString, so hasText_ records that text is held.
                    if (field.kind == Kind::Binary)
                        self.setField(index, Value(Value::Data(text.begin(), text.end())));
                    else
                        self.setString(index, std::move(text));
                    break;
                }
                case Kind::I32: {
                    int32_t v = 0;
                    consumed += protocol->readI32(v);
                    self.setField(index, Value(v));
                    break;
                }
                case Kind::I64: {
                    int64_t v = 0;
                    consumed += protocol->readI64(v);
                    self.setField(index, Value(v));
                    break;
                }
                case Kind::Struct: self.setField(index, readElement(protocol, memory, field, consumed)); break;
                case Kind::Map: {
                    TType keyType, valueType;
                    uint32_t count = 0;
                    refuseUnknownTypes<P>(memory, 2, false);
                    // The header's key and value types are not compared with the field's: each key
                    // is read as a string and each value as the field's element struct.
                    consumed += protocol->readMapBegin(keyType, valueType, count);
                    // Each entry takes at least a 4-byte key length and a field stop.
                    checkAnnounced(memory, count, 5);
                    Value::Dictionary entries;
                    entries.reserve(count);
                    for (uint32_t i = 0; i < count; ++i) {
                        std::string key;
                        consumed += readText(protocol, memory, key, false);
                        // A repeated key overwrites its earlier entry, so the map can end up with
                        // fewer entries than the count announced.
                        entries[Value(std::move(key))] = readElement(protocol, memory, field, consumed);
                    }
                    consumed += protocol->readMapEnd();
                    Value map(std::move(entries));
                    map.setMutable(true);
                    self.setField(index, std::move(map));
                    break;
                }
                case Kind::List: {
                    TType elementType;
                    uint32_t count = 0;
                    refuseUnknownTypes<P>(memory, 1, false);
                    consumed += protocol->readListBegin(elementType, count);
                    // Each element is a struct of at least its field stop, one byte: a count of 50
                    // with 40 bytes left throws.
                    checkAnnounced(memory, count, 1);
                    Value::Array items;
                    items.reserve(count);
                    for (uint32_t i = 0; i < count; ++i) items.push_back(readElement(protocol, memory, field, consumed));
                    consumed += protocol->readListEnd();
                    Value list(std::move(items));
                    list.setMutable(true);
                    self.setField(index, std::move(list));
                    break;
                }
            }
            consumed += protocol->readFieldEnd();
        }
        consumed += protocol->readStructEnd();
        return consumed;
    }

    template <class P>
    static void writeStruct(P* protocol, const Value& v, uint32_t& written) {
        if (auto* record = dynamic_cast<const ZVTStruct*>(v.asObject().get())) {
            written += write(*record, protocol);
        } else {
            // A hole in a container still has to be a valid (empty) struct on the wire.
            written += protocol->writeStructBegin("");
            written += protocol->writeFieldStop();
            written += protocol->writeStructEnd();
        }
    }

    template <class P>
    static uint32_t write(const ZVTStruct& self, P* protocol) {
        using Kind = ZVTStruct::Kind;
        const auto& table = self.fields();
        // Fields go out in table order, not id order.
        uint32_t written = protocol->writeStructBegin(self.structName());
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (!self.fieldIsSet(i)) continue;
            const ZVTStruct::Field& field = table[i];
            const Value& v = self.slots_[i].value;
            const bool scalar = field.kind == Kind::I32 || field.kind == Kind::I64;
            // A string set with no text and a non-scalar set to null are left off the wire even
            // though set_ marks them. Set I32 and I64 fields are always written.
            if (field.kind == Kind::String ? !self.hasText(i) : (!scalar && v.isNull())) continue;
            written += protocol->writeFieldBegin(field.name, wireType(field.kind), field.id);
            switch (field.kind) {
                case Kind::String: written += writeText(protocol, self.slots_[i].text); break;
                case Kind::Binary: {
                    const auto& bytes = v.asData();
                    written += writeText(protocol, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                    break;
                }
                // The value is narrowed to 32 bits: 4294967297 (2^32 + 1) goes out as 1.
                case Kind::I32: written += protocol->writeI32(static_cast<int32_t>(v.asInt())); break;
                case Kind::I64: written += protocol->writeI64(v.asInt()); break;
                case Kind::Struct: writeStruct(protocol, v, written); break;
                case Kind::Map: {
                    const auto& entries = v.asDictionary();
                    // The header always says string keys and struct values, whatever the entries
                    // hold.
                    written += protocol->writeMapBegin(tp::T_STRING, tp::T_STRUCT, static_cast<uint32_t>(entries.size()));
                    for (const auto& [key, value] : entries) {
                        if (key.isString()) written += writeText(protocol, key.asString());
                        else written += writeText(protocol, key.stringValue());
                        writeStruct(protocol, value, written);
                    }
                    written += protocol->writeMapEnd();
                    break;
                }
                case Kind::List: {
                    const auto& items = v.asArray();
                    written += protocol->writeListBegin(tp::T_STRUCT, static_cast<uint32_t>(items.size()));
                    for (const auto& item : items) writeStruct(protocol, item, written);
                    written += protocol->writeListEnd();
                    break;
                }
            }
            written += protocol->writeFieldEnd();
        }
        // The stop ends the struct for the reader, also when no field was written.
        written += protocol->writeFieldStop();
        written += protocol->writeStructEnd();
        return written;
    }
};

namespace {

std::string quoted(const Value& v) {
    if (v.isNull()) return "\"(null)\"";
    if (v.isString()) return "\"" + std::string(v.asString()) + "\"";
    return "\"" + v.description() + "\"";
}

}  // namespace

const std::vector<ZVTStruct::Field>& ZVTStruct::fields() const {
    // The base table is empty: a bare ZVTStruct skips every incoming field and writes only the
    // stop.
    static const std::vector<Field> none;
    return none;
}

// slots_ is indexed directly: index must be below fields().size().
const Value& ZVTStruct::fieldValue(std::size_t index) const { return slots_[index].value; }

// Text is checked, not set_: a string field that is set but holds no text reads as a null Value.
Value ZVTStruct::stringField(std::size_t index) const { return hasText(index) ? Value(slots_[index].text) : Value(); }

void ZVTStruct::setString(std::size_t index, std::string text) {
    slots_[index].text = std::move(text);
    // Both bits are set. Each field index owns one bit of hasText_ and of set_.
    hasText_ |= 1u << index;
    set_ |= 1u << index;
}

void ZVTStruct::setField(std::size_t index, Value value) {
    // String fields keep their text in slots_[index].text, never in value. Any non-string Value,
    // null included, leaves the field set with no text, as initWithCoder does when a decoded
    // object is null.
    if (fields()[index].kind == Kind::String) {
        if (value.isString()) {
            setString(index, std::string(value.asString()));
        } else {
            slots_[index].text.clear();
            hasText_ &= ~(1u << index);
            set_ |= 1u << index;
        }
        return;
    }
    slots_[index].value = std::move(value);
    set_ |= 1u << index;
}

void ZVTStruct::unsetField(std::size_t index) {
    const Kind kind = fields()[index].kind;
    if (kind == Kind::String) {
        slots_[index].text.clear();
        hasText_ &= ~(1u << index);
    } else if (kind != Kind::I32 && kind != Kind::I64) {
        slots_[index].value = Value();
    }
    set_ &= ~(1u << index);
}

uint32_t ZVTStruct::read(TProtocol* protocol) {
    // A null result means the transport is not a memory buffer, which turns off the size and type
    // checks.
    auto* memory = dynamic_cast<TMemoryBuffer*>(protocol->getTransport().get());
    // Any subclass of TBinaryProtocol also takes the binary instantiation.
    if (auto* binary = dynamic_cast<Binary*>(protocol)) return ZVTStructAccess::read(*this, binary, memory);
    return ZVTStructAccess::read(*this, protocol, memory);
}

uint32_t ZVTStruct::write(TProtocol* protocol) const {
    if (auto* binary = dynamic_cast<Binary*>(protocol)) return ZVTStructAccess::write(*this, binary);
    return ZVTStructAccess::write(*this, protocol);
}

void ZVTStruct::validate() const {
    const auto& table = fields();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Only set_ is consulted: a required string that is set without text passes.
        if (table[i].required && !fieldIsSet(i))
            throw TProtocolException(TProtocolException::UNKNOWN,
                                     std::string("Required field '") + table[i].name + "' is not set.");
    }
}

// Example output: Name(a:"x",b:12,c:(null)). Every table field is printed, set or not.
std::string ZVTStruct::description() const {
    const auto& table = fields();
    std::string out = std::string(structName()) + "(";
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i) out += ",";
        out += table[i].name;
        out += ":";
        const Value& v = slots_[i].value;
        char number[32];
        switch (table[i].kind) {
            // A string with no text prints "(null)" in quotes, as a null binary does through
            // quoted.
            case Kind::String: out += hasText(i) ? "\"" + slots_[i].text + "\"" : std::string("\"(null)\""); break;
            case Kind::Binary: out += quoted(v); break;
            case Kind::I32:
                // 32 bytes hold any 64-bit decimal: at most 20 characters with the sign, plus the
                // terminator.
                std::snprintf(number, sizeof number, "%i", static_cast<int32_t>(v.asInt()));
                out += number;
                break;
            case Kind::I64:
                std::snprintf(number, sizeof number, "%" PRId64, v.asInt());
                out += number;
                break;
            default: out += v.isNull() ? "(null)" : v.description(); break;
        }
    }
    return out + ")";
}

bool ZVTStruct::isEqual(const NSObject& other) const {
    if (this == &other) return true;
    const auto* record = dynamic_cast<const ZVTStruct*>(&other);
    // The two must share a class name, not merely both be ZVTStruct.
    if (!record || record->objcClass().name() != objcClass().name()) return false;
    // Equal masks mean both have set exactly the same fields, so only those fields need comparing
    // below; values left in unset slots never matter.
    if (set_ != record->set_) return false;
    for (std::size_t i = 0; i < fields().size(); ++i) {
        if (!fieldIsSet(i)) continue;
        if (fields()[i].kind == Kind::String) {
            if (hasText(i) != record->hasText(i) || slots_[i].text != record->slots_[i].text) return false;
        } else if (!(slots_[i].value == record->slots_[i].value)) {
            return false;
        }
    }
    return true;
}

void ZVTStruct::encodeWithCoder(NSCoder& coder) const {
    const auto& table = fields();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!fieldIsSet(i)) continue;
        switch (table[i].kind) {
            // Only set fields are encoded, under the field's name. Strings go through stringField,
            // so a set string without text is encoded as a null object.
            case Kind::I32: coder.encodeInt32(static_cast<int32_t>(slots_[i].value.asInt()), table[i].name); break;
            case Kind::I64: coder.encodeInt64(slots_[i].value.asInt(), table[i].name); break;
            case Kind::String: coder.encodeObject(stringField(i), table[i].name); break;
            default: coder.encodeObject(slots_[i].value, table[i].name); break;
        }
    }
}

bool ZVTStruct::initWithCoder(NSCoder& coder) {
    const auto& table = fields();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Keys absent from the archive leave their fields as they were.
        if (!coder.containsValueForKey(table[i].name)) continue;
        switch (table[i].kind) {
            case Kind::I32: setField(i, Value(coder.decodeInt32ForKey(table[i].name))); break;
            case Kind::I64: setField(i, Value(coder.decodeInt64ForKey(table[i].name))); break;
            default: setField(i, coder.decodeObjectForKey(table[i].name)); break;
        }
    }
    // Fields decoded before the coder reported an error stay set even though false is returned.
    return !coder.error();
}
