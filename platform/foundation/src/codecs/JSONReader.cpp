// NSJSONSerialization reading: RapidJSON's SAX reader feeding a stack of Values.

#include <platform_foundation/NSJSONSerialization.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <platform_foundation/RapidJSONVectorScans.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <platform_foundation/CodecErrors.h>
#include <platform_runtime/PerThreadObject.h>

#include "IcuTextCodec.h"
#include "codecs/DecodedValueStack.h"
#include "codecs/StrictUTF8.h"

namespace {

// Reusable per-thread parse state: the value stack and the reader keep their capacity between
// documents, so a parse does not pay for regrowing them, and the interned keys and key orders
// carry over to the next document.
// A dictionary member while its object is being closed: the key's text and the key's place on
// the value stack (the value follows it).
struct Entry {
    std::string_view key;
    std::size_t index;
};

// A copy of a document larger than this is not kept for the next parse.
constexpr std::size_t kMaxKeptCopy = 4 << 20;
// NUL bytes after the in-place copy: one vector load's width.
constexpr std::size_t kVectorPadding = 16;

struct BuilderBuffers {
    DecodedValueStack stack;
    std::vector<Entry> order;
    std::unordered_map<std::string_view, Value> keys;
    std::deque<Value> keyTexts;  // the keys of `keys`: views into these (short text lives inline)
    // Per object depth, the key last seen at each member position: sibling objects usually spell
    // their keys in the same order, so most keys are found here without hashing.
    std::vector<std::vector<std::pair<std::string_view, Value>>> keyAtPosition;
    std::vector<std::size_t> memberCounts;  // keys seen so far in each open object
    // Per object depth: the keys of the last object closed there (document order) and the order
    // that sorts them. Sibling objects usually repeat both, so their keys are not sorted again.
    struct KeyOrder {
        std::vector<std::string> keys;
        std::vector<uint32_t> sorted;  // positions in `keys`, in key order
    };
    std::vector<KeyOrder> keyOrders;
    std::unique_ptr<char[]> terminated;  // the document, NUL-terminated and padded
    std::size_t terminatedCapacity = 0;
    rapidjson::Reader reader;
    // Carves the documents one after another: many small documents share a chunk instead of
    // each taking (and keeping alive) a chunk of its own. The chunk being carved stays with the
    // thread until it fills or the thread ends.
    ValueArena arena;
};

// The members of an object on the value stack (key, value, key, value ...) read as dictionary
// entries in the order of a list of member positions, each moved out of the stack as it is read.
struct MovedMembers {
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value::Dictionary::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    Value* members;
    const uint32_t* position;

    value_type operator*() const {
        Value* member = members + 2 * static_cast<std::size_t>(*position);
        return {std::move(member[0]), std::move(member[1])};
    }
    MovedMembers& operator++() {
        ++position;
        return *this;
    }
    MovedMembers operator++(int) {
        MovedMembers before = *this;
        ++position;
        return before;
    }
    bool operator==(const MovedMembers& other) const { return position == other.position; }
};

class ValueBuilder {
public:
    using Ch = char;

    ValueBuilder(NSJSONReadingOptions options, BuilderBuffers& buffers)
        : mutableContainers_(options & NSJSONReadingMutableContainers),
          mutableLeaves_(options & NSJSONReadingMutableLeaves),
          stack_(buffers.stack),
          order_(buffers.order),
          keys_(buffers.keys),
          keyTexts_(buffers.keyTexts),
          keyAtPosition_(buffers.keyAtPosition),
          memberCounts_(buffers.memberCounts),
          keyOrders_(buffers.keyOrders),
          arena_(buffers.arena) {
        // The keys and key orders stay from the thread's earlier documents, which usually
        // spell the same keys; past the cap they start afresh.
        clear();
        if (keys_.size() >= kMaxInternedKeys) forgetKeys();
    }
    ~ValueBuilder() { clear(); }

    // Values are made in their place on the stack: a value made elsewhere and moved in is read
    // back whole right after being written in parts, which stalls the store.
    bool Null() { return push(); }
    bool Bool(bool b) { return push(b); }
    bool Int(int i) { return push(static_cast<int64_t>(i)); }
    bool Uint(unsigned u) { return push(static_cast<int64_t>(u)); }
    bool Int64(int64_t i) { return push(i); }
    bool Uint64(uint64_t u) {
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return push(static_cast<int64_t>(u));
        return push(u);
    }
    // The reader's own conversion is approximate (and its exact mode reads a zero with a large
    // exponent, "0e70", as a huge number): the value is read again from the number's text,
    // correctly rounded. A number below the smallest double reads as zero of its sign; one
    // above the largest (which the reader lets through when its approximation stays finite) is
    // refused, as the reader refuses the others.
    bool Double(double approximate) {
        const std::string_view text = numberAt(source_.position());
        double d = 0;
        // The reader checked the number's form, which from_chars reads the same way.
        const auto fault = std::from_chars(text.data(), text.data() + text.size(), d).ec;
        if (fault == std::errc::result_out_of_range) {
            if (std::fabs(approximate) >= 1) {
                failure_ = "Invalid number.";
                return false;
            }
            d = text.starts_with('-') ? -0.0 : 0.0;
        } else if (fault != std::errc()) {
            d = approximate;  // (not reached)
        }
        return push(d);
    }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }  // not enabled

    bool String(const char* s, rapidjson::SizeType length, bool) {
        if (!checkSurrogates(s, length)) return false;
        Value& v = stack_.emplace_back(std::string_view(s, length), arena_);
        if (mutableLeaves_) v.setMutable(true);
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType length, bool) {
        const std::string_view text(s, length);
        const std::size_t position = memberCounts_.back()++;
        std::vector<std::pair<std::string_view, Value>>* known =
            depth_ <= kMaxKeyOrderDepth && position < kMaxKeyPositions ? &keysAtDepth(depth_) : nullptr;
        if (known && position < known->size() && sameText((*known)[position].first, text)) {
            stack_.emplace_back((*known)[position].second);
            return true;
        }
        // Documents repeat the same few keys in every object: share one string payload
        // (copy-on-write) instead of allocating each again. An interned key was checked once.
        if (length <= kMaxInternedKey) {
            auto it = keys_.find(text);
            if (it == keys_.end() && !checkSurrogates(s, length)) return false;
            if (it == keys_.end() && keys_.size() < kMaxInternedKeys) {
                const Value& key = keyTexts_.emplace_back(text);
                it = keys_.emplace(key.asString(), key).first;
            }
            if (it != keys_.end()) {
                if (known) {
                    if (position >= known->size()) known->resize(position + 1);
                    (*known)[position] = {it->first, it->second};
                }
                stack_.emplace_back(it->second);
                return true;
            }
        }
        if (length > kMaxInternedKey && !checkSurrogates(s, length)) return false;
        stack_.emplace_back(text, arena_);
        return true;
    }

    bool StartObject() {
        memberCounts_.push_back(0);
        return enter();
    }
    bool StartArray() { return enter(); }

    bool EndObject(rapidjson::SizeType members) {
        --depth_;
        memberCounts_.pop_back();
        const std::size_t first = stack_.size() - 2 * static_cast<std::size_t>(members);
        // Keys are strings, whose Value order is their byte order: sort the entries here (a
        // stable sort keeps repeated keys in document order, and the last of them wins) and hand
        // the dictionary its entries in order, with no search per insertion.
        std::vector<Value::Dictionary::value_type> entries;
        BuilderBuffers::KeyOrder* known = depth_ < kMaxKeyOrderDepth ? &keyOrderAt(depth_) : nullptr;
        if (known && sameKeys(*known, first)) {
            // Made in one pass, each entry in its place.
            const MovedMembers begin{stack_.data() + first, known->sorted.data()};
            entries.assign(begin, MovedMembers{begin.members, begin.position + known->sorted.size()});
        } else {
            entries.reserve(members);
            order_.clear();
            for (std::size_t i = first; i < stack_.size(); i += 2) order_.push_back({stack_[i].asString(), i});
            bool strictlyAscending = true;
            for (std::size_t n = 1; n < order_.size() && strictlyAscending; ++n)
                strictlyAscending = order_[n - 1].key < order_[n].key;
            if (!strictlyAscending) sortStably(order_);
            // The keys are views into the stack's values: read them all before those move out.
            bool repeated = false;
            for (std::size_t n = 1; n < order_.size() && !repeated; ++n) repeated = order_[n].key == order_[n - 1].key;
            if (known) remember(*known, first, repeated);
            for (std::size_t n = 0; n < order_.size(); ++n) {
                if (n + 1 < order_.size() && order_[n + 1].key == order_[n].key) continue;
                const std::size_t i = order_[n].index;
                entries.emplace_back(std::move(stack_[i]), std::move(stack_[i + 1]));
            }
            // The members a repeated key overrode were not moved out.
            if (repeated) stack_.truncate(first);
        }
        stack_.dropMovedFrom(first);
        Value& v = stack_.emplace_back(Value::Dictionary::fromSortedUnique(std::move(entries)), arena_);
        if (mutableContainers_) v.setMutable(true);
        return true;
    }

    bool EndArray(rapidjson::SizeType elements) {
        --depth_;
        const std::size_t first = stack_.size() - elements;
        Value::Array array(std::make_move_iterator(stack_.data() + first),
                           std::make_move_iterator(stack_.data() + stack_.size()));
        stack_.dropMovedFrom(first);
        Value& v = stack_.emplace_back(std::move(array), arena_);
        if (mutableContainers_) v.setMutable(true);
        return true;
    }

    Value takeResult() { return stack_.empty() ? Value() : std::move(stack_.front()); }
    const std::string& failure() const { return failure_; }
    // Whether the text may hold "\u" escapes; without them no string can decode to a surrogate.
    void setUnicodeEscapes(bool present) { unicodeEscapes_ = present; }
    // The text the reader reads (`size` bytes) and its stream. When a number is handed over the
    // stream stands at its start or just past it (a stream the reader copies while it reads a
    // number is updated afterwards). Numbers are never rewritten by an in-place parse.
    template <class Stream>
    void setSource(const char* text, std::size_t size, Stream& stream) {
        source_.text = text;
        source_.size = size;
        source_.stream = &stream;
        source_.tell = [](void* s) { return static_cast<Stream*>(s)->Tell(); };
    }

private:
    static constexpr std::size_t kMaxInternedKey = 64;
    static constexpr std::size_t kMaxInternedKeys = 4096;
    static constexpr std::size_t kMaxKeyPositions = 256;
    static constexpr std::size_t kInsertionSortLimit = 32;
    static constexpr std::size_t kMaxKeyOrderDepth = 64;
    static constexpr std::size_t kMaxKeyOrderMembers = 64;

    void clear() {
        stack_.clear();
        memberCounts_.clear();
    }

    void forgetKeys() {
        // The remembered positions view the interned texts: they go first.
        for (auto& known : keyAtPosition_) known.clear();
        keys_.clear();
        keyTexts_.clear();
        keyOrders_.clear();
    }

    std::vector<std::pair<std::string_view, Value>>& keysAtDepth(std::size_t depth) {
        if (depth >= keyAtPosition_.size()) keyAtPosition_.resize(depth + 1);
        return keyAtPosition_[depth];
    }

    BuilderBuffers::KeyOrder& keyOrderAt(std::size_t depth) {
        if (depth >= keyOrders_.size()) keyOrders_.resize(depth + 1);
        return keyOrders_[depth];
    }

    // Whether the members from `first` on the stack have exactly the known keys, in order.
    bool sameKeys(const BuilderBuffers::KeyOrder& known, std::size_t first) const {
        if (known.sorted.empty() || known.keys.size() * 2 != stack_.size() - first) return false;
        for (std::size_t n = 0; n < known.keys.size(); ++n)
            if (!sameText(stack_[first + 2 * n].asString(), known.keys[n])) return false;
        return true;
    }

    // Keeps the key order of the object just sorted in order_ (not of one with repeated keys,
    // whose order also drops members).
    void remember(BuilderBuffers::KeyOrder& known, std::size_t first, bool repeated) {
        known.sorted.clear();
        if (repeated || order_.size() > kMaxKeyOrderMembers) {
            known.keys.clear();
            return;
        }
        known.keys.resize(order_.size());
        for (const Entry& e : order_) {
            const auto position = static_cast<uint32_t>((e.index - first) / 2);
            known.keys[position].assign(e.key);
            known.sorted.push_back(position);
        }
    }

    // Short texts are compared in two overlapping word loads that stay inside both texts: the
    // reader has just written the NUL that ends a key parsed in place, and a wider load over it
    // would wait for that store.
    static bool sameText(std::string_view a, std::string_view b) {
        const std::size_t n = a.size();
        if (n != b.size()) return false;
        if (n >= 8 && n <= 16) return sameWords<uint64_t>(a, b);
        if (n >= 4 && n < 8) return sameWords<uint32_t>(a, b);
        return a == b;
    }
    // Equal texts of the same length, 1 to 2 words long: the first word and the last.
    template <class Word>
    static bool sameWords(std::string_view a, std::string_view b) {
        const std::size_t last = a.size() - sizeof(Word);
        Word x[2], y[2];
        std::memcpy(&x[0], a.data(), sizeof(Word));
        std::memcpy(&x[1], a.data() + last, sizeof(Word));
        std::memcpy(&y[0], b.data(), sizeof(Word));
        std::memcpy(&y[1], b.data() + last, sizeof(Word));
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }

    // Objects are small: an insertion sort beats a merge sort that allocates its buffer.
    static void sortStably(std::vector<Entry>& entries) {
        if (entries.size() > kInsertionSortLimit) {
            std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
            return;
        }
        for (std::size_t i = 1; i < entries.size(); ++i) {
            Entry moving = entries[i];
            std::size_t j = i;
            for (; j > 0 && moving.key < entries[j - 1].key; --j) entries[j] = entries[j - 1];
            entries[j] = moving;
        }
    }

    template <class... Args>
    bool push(Args&&... args) {
        stack_.emplace_back(std::forward<Args>(args)...);
        return true;
    }

    // The number that starts or ends at `position` in the source text: the run of number
    // characters around it (a delimiter or the text's end comes before and after a number).
    std::string_view numberAt(std::size_t position) const {
        auto inNumber = [](char c) {
            return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
        };
        std::size_t begin = position, end = position;
        while (begin > 0 && inNumber(source_.text[begin - 1])) --begin;
        while (end < source_.size && inNumber(source_.text[end])) ++end;
        return {source_.text + begin, end - begin};
    }

    bool enter() {
        if (++depth_ > NSJSONSerialization::kMaxDepth) {
            failure_ = "Too many nested arrays or dictionaries.";
            return false;
        }
        return true;
    }

    // The reader validates raw UTF-8, but a "\uDC00" escape on its own decodes to an encoded
    // surrogate (ED B0 80); a paired escape never yields the ED A0..BF form.
    bool checkSurrogates(const char* s, std::size_t length) {
        if (!unicodeEscapes_) return true;
        const char* end = s + length;
        for (const char* p = s; p < end; ++p) {
            p = static_cast<const char*>(std::memchr(p, 0xED, static_cast<std::size_t>(end - p)));
            if (!p) return true;
            if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xA0) {
                failure_ = "Unpaired unicode surrogate in string.";
                return false;
            }
        }
        return true;
    }

    bool mutableContainers_;
    bool mutableLeaves_;
    DecodedValueStack& stack_;
    std::vector<Entry>& order_;
    std::unordered_map<std::string_view, Value>& keys_;
    std::deque<Value>& keyTexts_;
    std::vector<std::vector<std::pair<std::string_view, Value>>>& keyAtPosition_;
    std::vector<std::size_t>& memberCounts_;
    std::vector<BuilderBuffers::KeyOrder>& keyOrders_;
    std::size_t depth_ = 0;
    bool unicodeEscapes_ = true;
    struct Source {
        const char* text = nullptr;
        std::size_t size = 0;
        void* stream = nullptr;
        std::size_t (*tell)(void*) = nullptr;
        std::size_t position() const { return tell(stream); }
    } source_;
    std::string failure_;
    ValueArena& arena_;
};

const char* describe(rapidjson::ParseErrorCode code, std::string_view text, std::size_t offset) {
    using namespace rapidjson;
    const bool controlCharacter = offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x20;
    if (controlCharacter && (code == kParseErrorStringEscapeInvalid || code == kParseErrorStringInvalidEncoding))
        return "Unescaped control character.";
    switch (code) {
    case kParseErrorDocumentEmpty:
        return "No value.";
    case kParseErrorDocumentRootNotSingular:
        return "Garbage at end.";
    case kParseErrorValueInvalid:
        return "Invalid value.";
    case kParseErrorObjectMissName:
        return "No string key for value in object.";
    case kParseErrorObjectMissColon:
        return "No ':' after key in object.";
    case kParseErrorObjectMissCommaOrCurlyBracket:
        return "Badly formed object.";
    case kParseErrorArrayMissCommaOrSquareBracket:
        return "Badly formed array.";
    case kParseErrorStringUnicodeEscapeInvalidHex:
    case kParseErrorStringEscapeInvalid:
        return "Invalid escape sequence.";
    case kParseErrorStringUnicodeSurrogateInvalid:
        return "Missing low code point in surrogate pair.";
    case kParseErrorStringMissQuotationMark:
        return "Unterminated string.";
    case kParseErrorStringInvalidEncoding:
        return "Invalid UTF-8 in string.";
    case kParseErrorNumberTooBig:
    case kParseErrorNumberMissFraction:
    case kParseErrorNumberMissExponent:
        return "Invalid number.";
    default:
        return "Invalid value.";
    }
}

NSErrorPtr makeError(const std::string& what, std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    Value::Dictionary info;
    info[Value(NSDebugDescriptionErrorKey)] = Value(what + " around line " + std::to_string(line) + ", column " +
                                                    std::to_string(column) + ".");
    info[Value(NSJSONSerializationErrorIndex)] = Value(static_cast<int64_t>(offset));
    info[Value(NSLocalizedDescriptionKey)] =
        Value("The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    return NSError::errorWithDomain(NSCocoaErrorDomain, NSPropertyListReadCorruptError, std::move(info));
}

// The converter of a document in UTF-16 or UTF-32, told by its byte-order mark or else by where
// the zero bytes of its first characters fall (they are ASCII in any JSON text); nullptr for
// UTF-8 text.
const char* wideEncodingOf(std::string_view d) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(d[i]); };
    const std::size_t n = d.size();
    if (n >= 4 && at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) return "UTF-32BE";
    if (n >= 4 && at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) return "UTF-32LE";
    if (n >= 2 && at(0) == 0xFE && at(1) == 0xFF) return "UTF-16BE";
    if (n >= 2 && at(0) == 0xFF && at(1) == 0xFE) return "UTF-16LE";
    if (n >= 4 && at(0) == 0 && at(1) == 0 && at(2) == 0 && at(3) != 0) return "UTF-32BE";
    if (n >= 4 && at(0) != 0 && at(1) == 0 && at(2) == 0 && at(3) == 0) return "UTF-32LE";
    if (n >= 2 && at(0) == 0 && at(1) != 0) return "UTF-16BE";
    if (n >= 2 && at(0) != 0 && at(1) == 0) return "UTF-16LE";
    return nullptr;
}

}  // namespace

Value NSJSONSerialization::JSONObjectWithData(std::string_view data, NSJSONReadingOptions options, NSErrorPtr* error) {
    // Documents in UTF-16 or UTF-32 are read as their UTF-8 text (a mark it keeps is skipped
    // below as UTF-8's own).
    if (const char* wide = wideEncodingOf(data)) [[unlikely]] {
        const std::optional<std::string> utf8 = icu_text::decode(wide, data.data(), data.size(), false);
        if (!utf8 || wideEncodingOf(*utf8)) {  // (text that would read as wide again is no JSON)
            if (error) *error = makeError("Unable to convert data to string", data, 0);
            return Value();
        }
        return JSONObjectWithData(std::string_view(*utf8), options, error);
    }
    std::size_t skipped = 0;
    if (data.substr(0, 3) == "\xEF\xBB\xBF") skipped = 3;  // a UTF-8 byte-order mark
    const std::string_view text = data.substr(skipped);
    auto fail = [&](const std::string& what, std::size_t offset) {
        if (error) *error = makeError(what, data, offset + skipped);
        return Value();
    };
    if (text.empty()) return fail("Unable to parse empty data.", 0);

    // A handler that parses again (a nested call from a decoding callback) gets fresh buffers.
    // (Kept per thread without a thread_local destructor: the main thread's first parse must not
    // wait for a library another thread is loading.)
    BuilderBuffers& shared = PerThreadObject<BuilderBuffers>::get();
    thread_local bool sharedInUse = false;
    std::unique_ptr<BuilderBuffers> own;
    BuilderBuffers* buffers = &shared;
    if (sharedInUse) {
        own = std::make_unique<BuilderBuffers>();
        buffers = own.get();
    }
    struct InUse {
        bool& flag;
        bool active;
        ~InUse() {
            if (active) flag = false;
        }
    } inUse{sharedInUse, buffers == &shared};
    if (buffers == &shared) sharedInUse = true;

    ValueBuilder builder(options, *buffers);
    rapidjson::Reader& reader = buffers->reader;
    constexpr unsigned kFlags = rapidjson::kParseNoFlags;
    rapidjson::ParseResult result;
    std::size_t consumed = 0;
    // Text that passes the strict check cannot fail the reader's own encoding check, so the reader
    // can skip it; other text is parsed with the check, which finds and names the fault.
    // The check copies the text as it goes: a NUL-terminated copy is parsed in place, which lets
    // the reader scan in vectors and decode strings where they stand instead of copying each out.
    // The vector scans load whole aligned 16-byte blocks and may pass the terminating NUL by up to
    // 15 bytes: the padding keeps every such load inside the copy. The reader stops at the first
    // NUL, so the padding is never parsed.
    const std::size_t copyBytes = text.size() + kVectorPadding;
    if (buffers->terminatedCapacity < copyBytes) {
        buffers->terminated.reset();
        buffers->terminated = std::make_unique_for_overwrite<char[]>(copyBytes);
        buffers->terminatedCapacity = copyBytes;
    }
    char* copy = buffers->terminated.get();
    bool backslash = false;
    if (codecs::copyIfStrictUTF8(text, copy, backslash)) {
        std::memset(copy + text.size(), 0, kVectorPadding);
        builder.setUnicodeEscapes(backslash && text.find("\\u") != std::string_view::npos);
        rapidjson::InsituStringStream stream(copy);
        builder.setSource(copy, text.size(), stream);
        result = reader.Parse<kFlags | rapidjson::kParseInsituFlag>(stream, builder);
        consumed = stream.Tell();
    } else {
        rapidjson::MemoryStream stream(text.data(), text.size());
        builder.setSource(text.data(), text.size(), stream);
        result = reader.Parse<kFlags | rapidjson::kParseValidateEncodingFlag>(stream, builder);
        consumed = stream.Tell();
    }
    if (buffers->terminatedCapacity > kMaxKeptCopy) {
        buffers->terminated.reset();
        buffers->terminatedCapacity = 0;
    }
    if (result.IsError()) {
        if (result.Code() == rapidjson::kParseErrorTermination && !builder.failure().empty())
            return fail(builder.failure(), result.Offset());
        return fail(describe(result.Code(), text, result.Offset()), result.Offset());
    }
    // The reader stops at a NUL byte as if it were the end; anything after it is garbage.
    if (consumed < text.size()) return fail("Garbage at end.", consumed);

    Value root = builder.takeResult();
    if (!(options & NSJSONReadingFragmentsAllowed) && !root.isArray() && !root.isDictionary())
        return fail("JSON text did not start with array or object and option to allow fragments not set.", 0);
    return root;
}

Value NSJSONSerialization::JSONObjectWithData(const Value::Data& data, NSJSONReadingOptions options,
                                              NSErrorPtr* error) {
    return JSONObjectWithData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options,
                              error);
}
