/*
 * Tests NSKeyedArchiver and NSKeyedUnarchiver, both by archiving values and reading them back and
 * by reading archives built by hand. Small NSCoding classes supply encodeWithCoder and
 * initWithCoder pairs: a subclass, one without NSSecureCoding, and one that makes its children
 * while encoding. archivePlist opens an archive as a plain property list, so tests can walk
 * $objects, $top and the UID references between them. handMadeArchive and uid write XML archives
 * whose object indexes a test chooses. The checks cover layout, kinds and mutability, shared
 * objects, decoding against allowed class sets, values that cannot be archived, nesting limits,
 * and corrupt, damaged or exponentially shared archives.
 */
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include <platform_foundation/CodecErrors.h>
#include <platform_foundation/NSCoding.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_runtime/ObjCDeclare.h>

#include "CodecTestHelpers.h"

using codec_test::sameKindsAndValues;

namespace {

// A small NSCoding class with scalar fields and an object field; a subclass shows the chain.
class ArchiveTestItem : public NSObject, public NSCoding {
    NS_CLASS(ArchiveTestItem, NSObject)
    NS_PROTOCOLS("NSSecureCoding")

public:
    std::string name;
    bool isSigned = false;
    int64_t code = 0;
    int32_t small = 0;
    double ratio = 0;
    float scale = 0;
    // May hold another ArchiveTestItem, so tests can nest items through it.
    Value extra;

    std::string className() const override { return staticClassName(); }
    // Writes each field with the typed encoder matching its C++ type, and the string as an object.
    void encodeWithCoder(NSCoder& coder) const override {
        coder.encodeObject(Value(name), "name");
        coder.encodeBool(isSigned, "isSigned");
        coder.encodeInt64(code, "code");
        coder.encodeInt(small, "small");
        coder.encodeDouble(ratio, "ratio");
        coder.encodeFloat(scale, "scale");
        coder.encodeObject(extra, "$extra");
    }
    // Reads the fields back under the same keys. It returns true whatever the coder met, so a
    // failed class check shows as the coder's error rather than here.
    bool initWithCoder(NSCoder& coder) override {
        name = coder.decodeObjectOfClass("NSString", "name").asString();
        isSigned = coder.decodeBoolForKey("isSigned");
        code = coder.decodeInt64ForKey("code");
        small = coder.decodeIntForKey("small");
        ratio = coder.decodeDoubleForKey("ratio");
        scale = coder.decodeFloatForKey("scale");
        // Allows arrays, strings, numbers and ArchiveTestItem but not NSDate. Under class checks,
        // an item whose extra reaches a date fails;
        // ASharedValueHoldsOnlyClassesEveryReferrerAllows relies on this.
        extra = coder.decodeObjectOfClasses({"NSArray", "NSString", "NSNumber", "ArchiveTestItem"}, "$extra");
        return true;
    }
};

// Adds only its own class name, so its archive records a three-class chain ending in NSObject.
class SpecialArchiveTestItem : public ArchiveTestItem {
    NS_CLASS(SpecialArchiveTestItem, ArchiveTestItem)

public:
    std::string className() const override { return staticClassName(); }
};

// Unlike the other items it lists no NSSecureCoding protocol and encodes nothing. It archives only
// with secure coding off.
class InsecureTestItem : public NSObject, public NSCoding {
    NS_CLASS(InsecureTestItem, NSObject)

public:
    std::string className() const override { return staticClassName(); }
    void encodeWithCoder(NSCoder&) const override {}
    bool initWithCoder(NSCoder&) override { return true; }
};

// Encodes children it makes on the spot, each freed before the next is made (the memory
// allocator hands the next one the same address).
class MadeOnTheSpotItem : public NSObject, public NSCoding {
    NS_CLASS(MadeOnTheSpotItem, NSObject)
    NS_PROTOCOLS("NSSecureCoding")

public:
    // Keys under which the three children are encoded and then decoded, in the same order.
    static constexpr const char* kNames[] = {"first", "second", "third"};
    // Names of the decoded children in kNames order, with "(none)" where no ArchiveTestItem came
    // back.
    std::vector<std::string> decoded;

    std::string className() const override { return staticClassName(); }
    void encodeWithCoder(NSCoder& coder) const override {
        for (const char* name : kNames) {
            auto child = std::make_shared<ArchiveTestItem>();
            child->name = name;
            coder.encodeObject(Value(child), name);
        }
    }
    bool initWithCoder(NSCoder& coder) override {
        for (const char* name : kNames) {
            auto child = coder.decodeObjectOfClass("ArchiveTestItem", name).objectAs<ArchiveTestItem>();
            decoded.push_back(child ? child->name : "(none)");
        }
        return true;
    }
};

// The classes a value from sample() is made of, given as the allowed set when it is decoded.
const std::set<std::string> kPlistClasses = {"NSDictionary", "NSArray", "NSString", "NSNumber",
                                             "NSData",       "NSDate",  "NSNull",   "NSSet"};

// Reads archive bytes as an ordinary property list, exposing the raw $archiver, $objects and $top
// entries instead of decoded objects.
Value archivePlist(const Value::Data& archive) { return NSPropertyListSerialization::propertyListWithData(archive); }

// One value of each property-list kind, plus a repeated string, an empty string and an empty
// dictionary. Only "mutable" is marked mutable, so a round trip can check that mutability is kept
// per container.
Value sample() {
    Value mutableArray = Value::array({"m"});
    mutableArray.setMutable(true);
    return Value::dict({
        {"bools", Value::array({true, false})},
        {"ints", Value::array({int64_t{1}, int64_t{-1}, std::numeric_limits<int64_t>::min()})},
        {"big", Value(std::numeric_limits<uint64_t>::max())},
        {"reals", Value::array({0.1, 1e300, -2.5})},
        {"date", Value(NSDate(123456.5))},
        {"data", Value(Value::Data{1, 2, 3})},
        {"null", Value()},
        {"set", Value::set({"a", "b"})},
        {"strings", Value::array({"same", "same", "", "\xC3\xA9"})},
        {"mutable", mutableArray},
        {"empty", Value::dict({})},
    });
}

}  // namespace

TEST(KeyedArchive, WritesThePlatformArchiveLayout) {
    NSErrorPtr error;
    const Value::Data archive =
        NSKeyedArchiver::archivedDataWithRootObject(Value::dict({{"k", Value::array({true})}}), true, &error);
    ASSERT_FALSE(error);
    ASSERT_GE(archive.size(), 8u);
    // The first eight bytes are the binary property-list header.
    EXPECT_EQ(std::string(archive.begin(), archive.begin() + 8), "bplist00");  // binary by default

    const Value plist = archivePlist(archive);
    EXPECT_EQ(plist.objectForKey("$archiver").asString(), "NSKeyedArchiver");
    EXPECT_EQ(plist.objectForKey("$version").asInt(), 100000);
    const Value objects = plist.objectForKey("$objects");
    // Entry 0 of $objects is the "$null" placeholder.
    EXPECT_EQ(objects[0].asString(), "$null");
    // UIDs read as plain plist show as {CF$UID = n}.
    const uint64_t rootUID = plist.valueForKeyPath("$top.root.CF$UID").asInt();
    const Value root = objects[rootUID];
    // The dictionary is stored as parallel NS.keys and NS.objects arrays of references, one entry
    // each here.
    EXPECT_EQ(root.objectForKey("NS.keys").count(), 1u);
    EXPECT_EQ(root.objectForKey("NS.objects").count(), 1u);
    // The root's $class is a reference to a class entry elsewhere in $objects.
    const Value cls = objects[root.valueForKeyPath("$class.CF$UID").asInt()];
    EXPECT_EQ(cls.objectForKey("$classname").asString(), "NSDictionary");
    EXPECT_TRUE(cls.objectForKey("$classes") == Value::array({"NSDictionary", "NSObject"}));
    // The key is stored inline as a plain string, the Bool inline as a plist boolean.
    EXPECT_EQ(objects[root.objectForKey("NS.keys")[0].objectForKey("CF$UID").asInt()].asString(), "k");
    // The array value is itself an object with NS.objects references; its one member must resolve
    // to a boolean.
    const Value array = objects[root.objectForKey("NS.objects")[0].objectForKey("CF$UID").asInt()];
    EXPECT_TRUE(objects[array.objectForKey("NS.objects")[0].objectForKey("CF$UID").asInt()].isBool());
}

TEST(KeyedArchive, RoundTripKeepsKinds) {
    const Value v = sample();
    for (auto format : {NSPropertyListBinaryFormat_v1_0, NSPropertyListXMLFormat_v1_0}) {
        // An archiver that requires secure coding, with the format set before anything is encoded.
        NSKeyedArchiver archiver(true);
        archiver.setOutputFormat(format);
        archiver.encodeObject(v, "root");
        const Value::Data data = archiver.encodedData();
        ASSERT_FALSE(archiver.error());
        NSErrorPtr error;
        // Decodes with exactly the classes sample() uses.
        const Value back = NSKeyedUnarchiver::unarchivedObjectOfClasses(kPlistClasses, data, &error);
        // error->description() is evaluated only when the assertion fails, that is, when an error
        // is set.
        ASSERT_FALSE(error) << error->description();
        EXPECT_TRUE(sameKindsAndValues(back, v)) << format;
        // The array marked mutable comes back mutable and an unmarked one stays immutable, in both
        // formats.
        EXPECT_TRUE(back.objectForKey("mutable").isMutable());
        EXPECT_FALSE(back.objectForKey("strings").isMutable());
    }
}

// A mutable string, data and dictionary are archived under their mutable class names, and the
// $objects entries must name exactly those three classes.
TEST(KeyedArchive, MutableLeavesAndClassNames) {
    Value s("text");
    s.setMutable(true);
    Value d(Value::Data{9});
    d.setMutable(true);
    Value dict = Value::dict({{"s", s}, {"d", d}});
    dict.setMutable(true);
    const Value::Data archive = NSKeyedArchiver::archivedDataWithRootObject(dict, true);
    std::set<std::string> classNames;
    const Value plist = archivePlist(archive);
    for (const Value& o : plist.objectForKey("$objects").asArray())
        if (o.objectForKey("$classname").isString()) classNames.emplace(o.objectForKey("$classname").asString());
    EXPECT_EQ(classNames, (std::set<std::string>{"NSMutableDictionary", "NSMutableString", "NSMutableData"}));
    // Allowing the immutable classes admits their mutable variants, and the decoded values keep
    // their mutability. The reverse does not hold (see SecureDecodingChecksEveryClass).
    const Value back = NSKeyedUnarchiver::unarchivedObjectOfClasses({"NSDictionary", "NSString", "NSData"}, archive);
    EXPECT_TRUE(back.isMutable());
    EXPECT_TRUE(back.objectForKey("s").isMutable());
    EXPECT_EQ(back.objectForKey("s").asString(), "text");
    EXPECT_TRUE(back.objectForKey("d").isMutable());
}

TEST(KeyedArchive, NSCodingObjectsRoundTrip) {
    // `inner` goes into `extra` twice, to check that one shared object stays shared.
    auto inner = std::make_shared<ArchiveTestItem>();
    inner->name = "inner";
    auto item = std::make_shared<ArchiveTestItem>();
    item->name = "firmware";
    item->isSigned = true;
    // int64's minimum and 1.5f, which a float holds exactly, so the exact comparisons after
    // decoding hold.
    item->code = std::numeric_limits<int64_t>::min();
    item->small = -7;
    item->ratio = 0.1;
    item->scale = 1.5f;
    item->extra = Value::array({Value(inner), Value(inner), "x", true});

    NSErrorPtr error;
    const Value::Data archive = NSKeyedArchiver::archivedDataWithRootObject(Value(item), true, &error);
    ASSERT_FALSE(error);
    // The object's class entry carries its chain; keys starting with '$' are escaped.
    const Value plist = archivePlist(archive);
    bool sawClass = false, sawEscapedKey = false;
    for (const Value& o : plist.objectForKey("$objects").asArray()) {
        if (o.objectForKey("$classname") == Value("ArchiveTestItem")) {
            sawClass = true;
            EXPECT_TRUE(o.objectForKey("$classes") == Value::array({"ArchiveTestItem", "NSObject"}));
        }
        // The escaped key's value reads as a dictionary because, in a plain property list, a
        // reference shows as {CF$UID = n}.
        if (o.objectForKey("$$extra").isDictionary()) sawEscapedKey = true;
    }
    EXPECT_TRUE(sawClass);
    EXPECT_TRUE(sawEscapedKey);

    // Only ArchiveTestItem is allowed at the top; the classes inside `extra` are checked against
    // the list initWithCoder gives.
    const Value back = NSKeyedUnarchiver::unarchivedObjectOfClass("ArchiveTestItem", archive, &error);
    ASSERT_FALSE(error) << error->description();
    auto decoded = back.objectAs<ArchiveTestItem>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, "firmware");
    EXPECT_TRUE(decoded->isSigned);
    EXPECT_EQ(decoded->code, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(decoded->small, -7);
    EXPECT_EQ(decoded->ratio, 0.1);
    EXPECT_EQ(decoded->scale, 1.5f);
    ASSERT_EQ(decoded->extra.count(), 4u);
    EXPECT_TRUE(decoded->extra[3].isBool());
    auto first = decoded->extra[0].objectAs<ArchiveTestItem>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "inner");
    // One object archived twice decodes to one shared object.
    EXPECT_EQ(first, decoded->extra[1].objectAs<ArchiveTestItem>());
}

// The archiver knows objects by their address: one freed while encoding went on left it to the
// next, which was archived as a reference to the first ("second" came back as "first").
TEST(KeyedArchive, ObjectsMadeWhileEncodingAreEachArchived) {
    // The root makes its three children while being encoded; see MadeOnTheSpotItem.
    const Value::Data archive =
        NSKeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<MadeOnTheSpotItem>()), true);
    NSErrorPtr error;
    // Both the root's class and its children's class must be allowed.
    auto back = NSKeyedUnarchiver::unarchivedObjectOfClasses({"MadeOnTheSpotItem", "ArchiveTestItem"}, archive, &error)
                    .objectAs<MadeOnTheSpotItem>();
    ASSERT_TRUE(back) << (error ? error->description() : "");
    // Each child must decode under its own key with its own name.
    EXPECT_EQ(back->decoded, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(KeyedArchive, SubclassesRecordTheirChainAndPassAsTheirSuperclass) {
    auto special = std::make_shared<SpecialArchiveTestItem>();
    special->name = "special";
    const Value::Data archive = NSKeyedArchiver::archivedDataWithRootObject(Value(special), true);
    const Value plist = archivePlist(archive);
    bool sawChain = false;
    // Finds the subclass's class entry and records whether its chain lists the subclass, its
    // superclass and NSObject, in that order.
    for (const Value& o : plist.objectForKey("$objects").asArray())
        if (o.objectForKey("$classname") == Value("SpecialArchiveTestItem"))
            sawChain = o.objectForKey("$classes") ==
                       Value::array({"SpecialArchiveTestItem", "ArchiveTestItem", "NSObject"});
    EXPECT_TRUE(sawChain);
    // Allowing the superclass allows the subclass; the decoded object keeps its own class.
    NSErrorPtr error;
    // Only the superclass is named in the allowed set.
    const Value back = NSKeyedUnarchiver::unarchivedObjectOfClass("ArchiveTestItem", archive, &error);
    ASSERT_FALSE(error);
    auto decoded = back.objectAs<SpecialArchiveTestItem>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, "special");
}

TEST(KeyedArchive, CoderAnswersForAbsentAndPresentKeys) {
    // An archiver without secure coding, filled key by key through its typed encoders.
    NSKeyedArchiver archiver(false);
    archiver.encodeInt(5, "five");
    archiver.encodeObject(Value(), "nil");
    archiver.encodeObject(Value("s"), "string");
    // Encoding is finished before the bytes are taken.
    archiver.finishEncoding();
    NSErrorPtr error;
    auto u = NSKeyedUnarchiver::initForReadingFromData(
        std::string_view(reinterpret_cast<const char*>(archiver.encodedData().data()), archiver.encodedData().size()), &error);
    ASSERT_TRUE(u);
    // The unarchiver requires secure coding even though the archiver did not.
    EXPECT_TRUE(u->requiresSecureCoding());
    EXPECT_TRUE(u->containsValueForKey("five"));
    // A key encoded with a null object still counts as present, unlike a key never encoded.
    EXPECT_TRUE(u->containsValueForKey("nil"));
    EXPECT_FALSE(u->containsValueForKey("absent"));
    EXPECT_EQ(u->decodeIntForKey("five"), 5);
    // Absent keys decode to zero, false or null and set no error.
    EXPECT_EQ(u->decodeIntForKey("absent"), 0);
    EXPECT_FALSE(u->decodeBoolForKey("absent"));
    EXPECT_TRUE(u->decodeObjectForKey("absent").isNull());
    EXPECT_TRUE(u->decodeObjectOfClass("NSString", "nil").isNull());
    EXPECT_FALSE(u->error());
    // Asking for the wrong class fails the coder.
    EXPECT_TRUE(u->decodeObjectOfClass("NSNumber", "string").isNull());
    ASSERT_TRUE(u->error());
    EXPECT_EQ(u->error()->code(), NSCoderReadCorruptError);
}

namespace {

// A string marked mutable. Inside the nesting cases, such a leaf counts as a level of its own.
Value mutableString(const std::string& text) {
    Value v(text);
    v.setMutable(true);
    return v;
}

}  // namespace

TEST(KeyedArchive, ValuesThatCannotBeArchivedAreErrors) {
    struct Case {
        const char* name;
        Value value;
        bool secure;
    };
    // Covers objects the archiver cannot encode or may not under secure coding, values with no
    // archive form (decimal, geometry), and text that is not UTF-8 in a string, a mutable string
    // or a key. Each must give empty data and NSCoderInvalidValueError.
    const Case cases[] = {
        {"plain object", Value(std::make_shared<NSObject>()), false},
        {"insecure class under secure coding", Value(std::make_shared<InsecureTestItem>()), true},
        {"decimal", Value::array({Value(NSDecimal::fromString("1.5"))}), false},
        {"geometry", Value(CGPoint{1, 2}), false},
        // Text that is not UTF-8 came back altered, or made the whole archive unreadable.
        {"string not UTF-8", Value(std::string("caf\xe9")), false},
        {"mutable string holding an encoded surrogate", mutableString("\xed\xa0\x80"), false},
        {"dictionary key not UTF-8", Value::dict({{std::string("k\xff"), Value(int64_t{1})}}), false},
    };
    for (const auto& c : cases) {
        NSErrorPtr error;
        EXPECT_TRUE(NSKeyedArchiver::archivedDataWithRootObject(c.value, c.secure, &error).empty()) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), NSCoderInvalidValueError) << c.name;
    }
    NSErrorPtr error;
    // The insecure item archives once secure coding is off, so its case above fails because of the
    // coding mode, not the object.
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<InsecureTestItem>()), false, &error).empty());
}

// The unarchiver refuses archives nested more than 512 objects deep: writing one reported
// success for data that could never be read back (and far deeper values ran the encoder's
// recursion off the end of the stack).
TEST(KeyedArchive, NestingDeeperThanTheUnarchiverReadsIsAnError) {
    // `levels` wrappings around a leaf.
    auto nested = [](std::size_t levels, auto wrap, const Value& leaf = Value(int64_t{7})) {
        // Wraps `leaf` `levels` times: nested(2, inArray) gives [[7]].
        Value v = leaf;
        for (std::size_t i = 0; i < levels; ++i) v = wrap(v);
        return v;
    };
    auto inArray = [](const Value& v) { return Value::array({v}); };
    auto inDictionary = [](const Value& v) { return Value::dict({{"k", v}}); };
    // Holds the level below in `extra`, so each wrapping adds an NSCoding object.
    auto inItem = [](const Value& v) {
        auto item = std::make_shared<ArchiveTestItem>();
        item->extra = v;
        return Value(item);
    };
    struct Case {
        const char* name;
        Value value;
        bool archived;
    };
    // With an integer leaf, 512 arrays archive and 513 do not. A date or a mutable string leaf is
    // a level itself, so a date fits inside 511 arrays but not inside 512.
    const Case cases[] = {
        {"512 arrays", nested(512, inArray), true},
        {"513 arrays", nested(513, inArray), false},
        {"513 dictionaries", nested(513, inDictionary), false},
        {"512 objects holding each other", nested(512, inItem), true},
        {"513 objects holding each other", nested(513, inItem), false},
        {"a date inside 511 arrays", nested(511, inArray, Value(NSDate(1.5))), true},
        // The leaves the archive keeps as objects of their own count as a level too.
        {"a date inside 512 arrays", nested(512, inArray, Value(NSDate(1.5))), false},
        {"a mutable string inside 512 arrays", nested(512, inArray, mutableString("leaf")), false},
        {"2000 arrays", nested(2000, inArray), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSErrorPtr error;
        // Secure coding is off, so only the depth decides.
        const Value::Data archive = NSKeyedArchiver::archivedDataWithRootObject(c.value, false, &error);
        if (!c.archived) {
            EXPECT_TRUE(archive.empty());
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), NSCoderInvalidValueError);
            continue;
        }
        ASSERT_FALSE(error);
        NSErrorPtr readError;
        // Whatever was archived must read back without class checks.
        const Value back = NSKeyedUnarchiver::unarchiveObjectWithData(archive, &readError);
        EXPECT_FALSE(readError);
        EXPECT_FALSE(back.isNull());
        // Only the array cases are compared whole.
        if (c.value.isArray()) {
            EXPECT_EQ(back, c.value);
        }
    }
}

// The archive holds a dictionary, an NSString key and an NSNumber value. Decoding succeeds only
// when the allowed set admits each of the three.
TEST(KeyedArchive, SecureDecodingChecksEveryClass) {
    const Value::Data archive = NSKeyedArchiver::archivedDataWithRootObject(Value::dict({{"k", int64_t{1}}}), true);
    struct Case {
        std::set<std::string> allowed;
        bool ok;
    };
    // NSObject alone admits all three. Allowing NSMutableDictionary does not admit an
    // NSDictionary.
    const Case cases[] = {
        {{"NSDictionary", "NSString", "NSNumber"}, true},
        {{"NSObject"}, true},
        {{"NSDictionary"}, false},               // the key and value classes are not allowed
        {{"NSArray", "NSString", "NSNumber"}, false},  // the root is not allowed
        {{"NSMutableDictionary", "NSString", "NSNumber"}, false},
    };
    for (const auto& c : cases) {
        NSErrorPtr error;
        const Value v = NSKeyedUnarchiver::unarchivedObjectOfClasses(c.allowed, archive, &error);
        EXPECT_EQ(v.isDictionary(), c.ok);
        // An error is set exactly when no dictionary comes back.
        EXPECT_EQ(static_cast<bool>(error), !c.ok);
        if (error) {
            EXPECT_EQ(error->code(), NSCoderReadCorruptError);
        }
    }
    // Insecure classes only decode without secure coding.
    const Value::Data insecure =
        NSKeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<InsecureTestItem>()), false);
    NSErrorPtr error;
    // Naming the insecure class is not enough when classes are checked; without checks it decodes.
    EXPECT_TRUE(NSKeyedUnarchiver::unarchivedObjectOfClass("InsecureTestItem", insecure, &error).isNull());
    EXPECT_TRUE(error);
    EXPECT_TRUE(NSKeyedUnarchiver::unarchiveObjectWithData(insecure).objectAs<InsecureTestItem>());
}

namespace {

// Builds an archive plist by hand (XML text) around the given $objects and $top.
Value::Data handMadeArchive(const std::string& objects, const std::string& top = "<key>root</key><dict><key>CF$UID</key><integer>1</integer></dict>",
                            const std::string& archiver = "NSKeyedArchiver") {
    // $objects starts with the "$null" entry, so the first object passed in has UID 1, which the
    // default $top names as root.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                            "<key>$archiver</key><string>" + archiver + "</string>"
                            "<key>$objects</key><array><string>$null</string>" + objects + "</array>"
                            "<key>$top</key><dict>" + top + "</dict>"
                            "<key>$version</key><integer>100000</integer></dict></plist>";
    return Value::Data(xml.begin(), xml.end());
}

// A reference written as a dictionary with a CF$UID integer. The unarchiver accepts this form,
// while a bare integer as root is refused ("root not a UID").
std::string uid(int n) { return "<dict><key>CF$UID</key><integer>" + std::to_string(n) + "</integer></dict>"; }

}  // namespace

// A value referred to twice is decoded once. Its contents passed the class check of the first
// decoding, which may allow more than the second: an item whose list allows arrays of strings
// and numbers got an array holding a date, when the root (which allows dates) came first.
TEST(KeyedArchive, ASharedValueHoldsOnlyClassesEveryReferrerAllows) {
    // A class entry with only $classname and no $classes chain.
    auto classEntry = [](const char* name) {
        return std::string("<dict><key>$classname</key><string>") + name + "</string></dict>";
    };
    // `rootMembers` holds the root array's references, so the caller chooses whether the shared
    // array or the item is met first.
    auto archive = [&](const std::string& rootMembers) {
        // 1 root array, 2 its class, 3 the shared array, 4 a date, 5 an item whose $extra is 3.
        return handMadeArchive("<dict><key>NS.objects</key><array>" + rootMembers + "</array><key>$class</key>" +
                               uid(2) + "</dict>" + classEntry("NSArray") +
                               "<dict><key>NS.objects</key><array>" + uid(4) + "</array><key>$class</key>" + uid(2) +
                               "</dict>" + "<dict><key>NS.time</key><real>5</real><key>$class</key>" + uid(6) +
                               "</dict>" + "<dict><key>$$extra</key>" + uid(3) + "<key>$class</key>" + uid(7) +
                               "</dict>" + classEntry("NSDate") + classEntry("ArchiveTestItem"));
    };
    struct Case {
        const char* name;
        Value::Data data;
    };
    // Both orders must fail: whichever referrer decodes the shared array first, the item's class
    // list lacks NSDate.
    const Case cases[] = {
        {"the shared array first", archive(uid(3) + uid(5))},
        {"the item first", archive(uid(5) + uid(3))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSErrorPtr error;
        // The allowed set covers every class in the archive, so only the item's own list can
        // refuse.
        EXPECT_TRUE(NSKeyedUnarchiver::unarchivedObjectOfClasses({"NSArray", "NSDate", "ArchiveTestItem"}, c.data, &error)
                        .isNull());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), NSCoderReadCorruptError);
        // Without secure coding every reference reads back.
        const Value all = NSKeyedUnarchiver::unarchiveObjectWithData(c.data);
        // Both of the root's references are present.
        ASSERT_TRUE(all.isArray());
        EXPECT_EQ(all.count(), 2u);
    }
    // Both referrers allowing what it holds, the shared value reads back in both places.
    NSErrorPtr error;
    // With the root referring to the shared array twice and no item, each referrer allows NSDate,
    // and both entries read back equal.
    const Value both = NSKeyedUnarchiver::unarchivedObjectOfClasses({"NSArray", "NSDate", "ArchiveTestItem"},
                                                                    archive(uid(3) + uid(3)), &error);
    EXPECT_FALSE(error);
    ASSERT_TRUE(both.isArray());
    EXPECT_EQ(both.asArray()[0], both.asArray()[1]);
}

TEST(KeyedArchive, ForeignOrCorruptArchivesAnswerNothing) {
    // A full NSArray class entry, placed at UID 2 where array() points.
    const std::string arrayClass = "<dict><key>$classname</key><string>NSArray</string><key>$classes</key><array>"
                                   "<string>NSArray</string><string>NSObject</string></array></dict>";
    struct Case {
        const char* name;
        Value::Data data;
        int64_t code;
    };
    // An array entry whose members are the given references, meant to sit at UID 1 with its class
    // at UID 2.
    auto array = [&](const std::string& members) {
        return "<dict><key>NS.objects</key><array>" + members + "</array><key>$class</key>" + uid(2) + "</dict>";
    };
    // Each case fails with NSCoderReadCorruptError, except a $top without a root, which reports
    // NSCoderValueNotFoundError. Refused are: a UID past the end of $objects, an array containing
    // itself, a class reference pointing at a string, at $null or at the object itself, a class
    // name no class answers to, unequal key and object counts, and entries missing their expected
    // shape.
    const Case cases[] = {
        {"plain plist, not an archive",
         NSPropertyListSerialization::dataWithPropertyList(Value::dict({{"a", int64_t{1}}}), NSPropertyListBinaryFormat_v1_0),
         NSCoderReadCorruptError},
        {"wrong archiver", handMadeArchive("<string>x</string>", uid(1), "SomethingElse"), NSCoderReadCorruptError},
        {"no root", handMadeArchive("<string>x</string>", ""), NSCoderValueNotFoundError},
        {"root UID out of range", handMadeArchive("", "<key>root</key>" + uid(7)), NSCoderReadCorruptError},
        {"root not a UID", handMadeArchive("<string>x</string>", "<key>root</key><integer>1</integer>"),
         NSCoderReadCorruptError},
        {"member UID out of range", handMadeArchive(array(uid(99)) + arrayClass), NSCoderReadCorruptError},
        {"array containing itself", handMadeArchive(array(uid(1)) + arrayClass), NSCoderReadCorruptError},
        {"class UID pointing at a string", handMadeArchive(array("") + "<string>NSArray</string>"), NSCoderReadCorruptError},
        {"class UID is $null",
         handMadeArchive("<dict><key>NS.objects</key><array/><key>$class</key>" + uid(0) + "</dict>"),
         NSCoderReadCorruptError},
        {"class entry is the object itself",
         handMadeArchive("<dict><key>NS.objects</key><array/><key>$class</key>" + uid(1) + "</dict>"),
         NSCoderReadCorruptError},
        {"unknown class",
         handMadeArchive("<dict><key>$class</key>" + uid(2) + "</dict><dict><key>$classname</key><string>NoSuchClass</string></dict>"),
         NSCoderReadCorruptError},
        {"dictionary with unequal keys and objects",
         handMadeArchive("<dict><key>NS.keys</key><array>" + uid(3) + "</array><key>NS.objects</key><array/><key>$class</key>" +
                         uid(2) + "</dict><dict><key>$classname</key><string>NSDictionary</string></dict><string>k</string>"),
         NSCoderReadCorruptError},
        {"array without NS.objects", handMadeArchive("<dict><key>$class</key>" + uid(2) + "</dict>" + arrayClass),
         NSCoderReadCorruptError},
        {"object is a bare array", handMadeArchive("<array/>"), NSCoderReadCorruptError},
        {"random bytes", Value::Data{0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 1, 2, 3}, NSCoderReadCorruptError},
        {"empty", Value::Data{}, NSCoderReadCorruptError},
    };
    for (const auto& c : cases) {
        NSErrorPtr error;
        // With NSObject allowed, any class is admitted, so each failure comes from the archive
        // itself.
        EXPECT_TRUE(NSKeyedUnarchiver::unarchivedObjectOfClass("NSObject", c.data, &error).isNull()) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name << ": " << error->description();
        // Cleared so the unchecked decode below starts without an error.
        error.reset();
        // The decode without class checks must refuse the archive too.
        EXPECT_TRUE(NSKeyedUnarchiver::unarchiveObjectWithData(c.data, &error).isNull()) << c.name;
    }
}

TEST(KeyedArchive, DamagedArchivesNeverCrash) {
    auto item = std::make_shared<ArchiveTestItem>();
    item->extra = Value::array({"a", true});
    const Value::Data archives[] = {NSKeyedArchiver::archivedDataWithRootObject(sample(), true),
                                    NSKeyedArchiver::archivedDataWithRootObject(Value(item), true)};
    // A fixed seed, so each run damages the same bytes.
    std::mt19937 rng(99);
    for (const auto& good : archives) {
        // Prefixes of 0, 3, 6, ... bytes, each shorter than the archive. A binary property list
        // keeps its offset table and trailer at the end, so none of these is complete and each
        // must fail.
        for (std::size_t cut = 0; cut < good.size(); cut += 3) {
            NSErrorPtr error;
            Value::Data truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_TRUE(NSKeyedUnarchiver::unarchiveObjectWithData(truncated, &error).isNull());
            EXPECT_TRUE(error);
        }
        for (int round = 0; round < 1500; ++round) {
            Value::Data bad = good;
            // Three random bytes are overwritten at offsets 8 and up, leaving the header intact so
            // the damage reaches the parser past it.
            for (int i = 0; i < 3; ++i) bad[8 + rng() % (bad.size() - 8)] = static_cast<uint8_t>(rng());
            NSErrorPtr error;
            const Value v = NSKeyedUnarchiver::unarchiveObjectWithData(bad, &error);
            // A damaged archive may decode or fail, but a value must not come back together with
            // an error, and nothing may crash.
            EXPECT_TRUE(v.isNull() || !error);
        }
    }
}

// Each layer an array holding the layer below twice: decoding shares the objects, but any walk
// over the result (a description, a comparison, archiving it again) would visit 2^layers
// nodes. Such archives are refused; a few shared references still decode.
TEST(KeyedArchive, SharedObjectBombsAreRefused) {
    const std::string arrayClass = "<dict><key>$classname</key><string>NSArray</string><key>$classes</key><array>"
                                   "<string>NSArray</string><string>NSObject</string></array></dict>";
    // In layered(3) the root is layer 2 at UID 5, which holds UID 4 twice; UID 4 holds UID 3
    // twice, and UID 3 holds the leaf twice. That is 2^3 = 8 leaves reached through three objects.
    auto layered = [&](int layers) {
        // $objects: 1 the class, 2 the leaf string, 3 + k layer k (holding 2 + k twice).
        std::string objects = arrayClass + "<string>leaf</string>";
        for (int k = 0; k < layers; ++k)
            objects += "<dict><key>NS.objects</key><array>" + uid(2 + k) + uid(2 + k) + "</array><key>$class</key>" +
                       uid(1) + "</dict>";
        // Built as XML, then rewritten as binary through a parse and a write.
        const Value::Data xml =
            handMadeArchive(objects, "<key>root</key>" + uid(2 + layers));
        // As a binary property list, the form archives travel in.
        return NSPropertyListSerialization::dataWithPropertyList(NSPropertyListSerialization::propertyListWithData(xml),
                                                                 NSPropertyListBinaryFormat_v1_0);
    };
    // 60 layers reach 2^60 leaves, yet the archive stays under 4096 bytes.
    const Value::Data bomb = layered(60);
    EXPECT_LT(bomb.size(), 4096u);
    // Refused both with and without class checks, with a description naming too many objects.
    for (bool secure : {true, false}) {
        SCOPED_TRACE(secure);
        NSErrorPtr error;
        const Value v = secure ? NSKeyedUnarchiver::unarchivedObjectOfClasses({"NSArray", "NSString"}, bomb, &error)
                               : NSKeyedUnarchiver::unarchiveObjectWithData(bomb, &error);
        EXPECT_TRUE(v.isNull());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), NSCoderReadCorruptError);
        EXPECT_NE(error->description().find("too many objects"), std::string::npos) << error->description();
    }

    NSErrorPtr error;
    // Three layers with eight leaves decode normally and equal the value written out in full.
    const Value shared = NSKeyedUnarchiver::unarchivedObjectOfClasses({"NSArray", "NSString"}, layered(3), &error);
    ASSERT_FALSE(error) << error->description();
    const Value pair = Value::array({"leaf", "leaf"});
    const Value twoPairs = Value::array({pair, pair});
    EXPECT_EQ(shared, Value::array({twoPairs, twoPairs}));
}
