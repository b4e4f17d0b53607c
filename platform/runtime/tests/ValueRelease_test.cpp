// Releasing trees of values: any depth on a bounded stack, whatever the containers' kinds, with
// subtrees that other handles share left whole and every object let go exactly once.

#include <platform_runtime/Value.h>

#include <gtest/gtest.h>

#include <platform_runtime/NSObject.h>

#include <atomic>
#include <functional>

namespace {

// Far deeper than the stack would take as recursion: 200,000 levels took the release of one
// array per level through three or four frames each.
constexpr int kDeep = 200000;

std::atomic<int> liveLeaves{0};

class Leaf : public NSObject {
public:
    Leaf() { ++liveLeaves; }
    ~Leaf() override { --liveLeaves; }
    std::string className() const override { return "Leaf"; }
};

enum class Nesting { Array, Dictionary, DictionaryKey, Set, Mixed };

// One level around `inner`, of the kind the nesting asks for at that depth.
Value wrap(Value inner, Nesting nesting, int level) {
    switch (nesting == Nesting::Mixed ? static_cast<Nesting>(level % 4) : nesting) {
        case Nesting::Array: return Value(Value::Array{std::move(inner), Value(level)});
        case Nesting::Dictionary: return Value(Value::Dictionary{{Value("child"), std::move(inner)}, {Value("n"), Value(level)}});
        case Nesting::DictionaryKey: return Value(Value::Dictionary{{std::move(inner), Value(level)}});
        case Nesting::Set: return Value::set({std::move(inner), Value(level)});
        case Nesting::Mixed: break;
    }
    return inner;
}

// A chain of `depth` containers around an object.
Value chain(int depth, Nesting nesting) {
    Value v(std::make_shared<Leaf>());
    for (int level = 0; level < depth; ++level) v = wrap(std::move(v), nesting, level);
    return v;
}

TEST(ValueRelease, ATreeOfAnyDepthIsReleasedOnABoundedStack) {
    const struct {
        const char* name;
        Nesting nesting;
    } cases[] = {
        {"arrays", Nesting::Array},          {"dictionary values", Nesting::Dictionary},
        {"dictionary keys", Nesting::DictionaryKey}, {"sets", Nesting::Set},
        {"all kinds in turn", Nesting::Mixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Value deep = chain(kDeep, c.nesting);
            EXPECT_EQ(liveLeaves.load(), 1);
        }
        EXPECT_EQ(liveLeaves.load(), 0);
        // Released by an assignment over it, too.
        Value slot = chain(kDeep, c.nesting);
        slot = Value(1);
        EXPECT_EQ(liveLeaves.load(), 0);
    }
}

// A subtree that another handle still holds is not taken apart: it only loses a reference, and
// reads whole afterwards. A wide tree of small containers (a decoded document's shape) goes too.
TEST(ValueRelease, SharedSubtreesStayWholeAndWideTreesGoEntirely) {
    Value kept = chain(1000, Nesting::Mixed);
    {
        Value outer = Value::array({chain(kDeep, Nesting::Array), kept, kept});
        Value::Array rows;
        for (int i = 0; i < 3000; ++i)
            rows.push_back(Value::dict({{Value("id"), Value(i)}, {Value("leaf"), Value(std::make_shared<Leaf>())},
                                        {Value("tags"), Value::array({Value("a"), Value::array({})})}}));
        outer.addObject(Value(std::move(rows)));
        EXPECT_EQ(liveLeaves.load(), 3002);
    }
    EXPECT_EQ(liveLeaves.load(), 1);
    int depth = 0;
    for (const Value* v = &kept; !v->isObject(); ++depth) {
        if (v->isDictionary()) {
            const Value& child = v->objectForKey(Value("child"));
            v = child.isNull() ? &v->asDictionary().begin()->first : &child;
        } else {
            // The nested container sorts after the number in a set, and stands first in an array.
            v = v->isSet() ? &v->asSet().back() : &v->asArray().front();
        }
    }
    EXPECT_EQ(depth, 1000);
    kept = Value();
    EXPECT_EQ(liveLeaves.load(), 0);
}

}  // namespace
