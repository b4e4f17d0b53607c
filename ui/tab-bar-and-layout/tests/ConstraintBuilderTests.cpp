// The chainable constraint builder: chains, composites, installation,
// update and remake, descriptions, distributions, and the frames the engine
// gives what the builder installed.
#include <ui_tab_bar_and_layout/LCDebugAdditions.h>
#include <ui_tab_bar_and_layout/LCViewListExtensions.h>

#include <platform_uikit/UIImageView.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIWindow.h>

#include <platform_foundation/NSLog.h>
#include <platform_runtime/NSException.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Collects every NSLog line while an instance lives: the constructor installs a capture sink and
// the destructor removes it. An instance must therefore outlive every call whose output it should
// see, and it must not be copied, since the sink's lambda captures this.
struct Log {
    std::vector<std::string> lines;
    Log() {
        NSLogSetSinkForTesting([this](const std::string& line) { lines.push_back(line); });
    }
    ~Log() { NSLogSetSinkForTesting(nullptr); }
};

// Downcasts a built constraint to a single view constraint. The result is null for a composite,
// which is how later checks tell the two kinds apart.
std::shared_ptr<LCViewConstraint> asView(const LCConstraintPtr& c) { return std::dynamic_pointer_cast<LCViewConstraint>(c); }
// Same downcast for composites. A null result means the constraint is a single leaf, which the
// modifier cases use to wrap it in a one-element list.
std::shared_ptr<LCCompositeConstraint> asGroup(const LCConstraintPtr& c) {
    return std::dynamic_pointer_cast<LCCompositeConstraint>(c);
}

// Gives each test a 375 × 80 root. Every view from child() is already a subview of root, so a
// constraint between a child and root, or between two children, has root as the common ancestor to
// install on.
struct Builder : ::testing::Test {
    UIViewPtr root = std::make_shared<UIView>(CGRectMake(0, 0, 375, 80));
    UIViewPtr child() {
        auto v = std::make_shared<UIView>();
        root->addSubview(v);
        return v;
    }
};

}  // namespace

// Four chains give four entries in made, because width()->height() becomes one composite in the
// width's slot. The installed set counts that composite's two leaves, so it holds 5: top, left,
// width, height and centerY.
TEST_F(Builder, TimelineChainsBecomeTheseConstraints) {
    auto v = child(), p = child();
    std::vector<LCConstraintPtr> made = lc_makeConstraints(v, [&](LCConstraintMaker& make) {
        make.top()->equalTo()(10);
        make.left()->equalTo()(root)->offset()(60);
        make.width()->height()->equalTo()(14);
        make.centerY()->equalTo()(p)->offset()(10);
    });
    EXPECT_FALSE(v->translatesAutoresizingMaskIntoConstraints());
    ASSERT_EQ(made.size(), 4u);
    auto top = asView(made[0])->layoutConstraint();
    ASSERT_TRUE(top);
    // The top constraint involves v and root, so it is installed on root, the closest view holding
    // both.
    EXPECT_EQ(top->installedView(), root);
    EXPECT_EQ(top->secondItem(), root) << "a number on a position relates it to the superview";
    EXPECT_EQ(top->secondAttribute(), NSLayoutAttributeTop);
    EXPECT_EQ(top->constant(), 10);
    auto size = asGroup(made[2]);
    ASSERT_TRUE(size) << "height after width makes a group in the width's place";
    ASSERT_EQ(size->childConstraints().size(), 2u);
    // A size set to a bare number has no second item, so each leaf installs on v itself rather
    // than on root.
    for (const auto& c : size->childConstraints()) {
        auto held = asView(c)->layoutConstraint();
        EXPECT_EQ(held->installedView(), v);
        EXPECT_EQ(held->secondItem(), nullptr);
        EXPECT_EQ(held->constant(), 14);
    }
    auto centre = asView(made[3])->layoutConstraint();
    EXPECT_EQ(centre->secondItem(), p);
    EXPECT_EQ(centre->secondAttribute(), NSLayoutAttributeCenterY);
    EXPECT_EQ(lc_installedConstraints(*v).size(), 5u);
}

// Each case lists the expected constant of every leaf in child order. A modifier that does not fit
// the attribute leaves the constant at 0 rather than failing, as the inset, size and centre cases
// show.
TEST_F(Builder, ModifiersByAttribute) {
    auto v = child();
    struct Case {
        const char* name;
        std::function<LCConstraintPtr(LCConstraintMaker&)> chain;
        std::vector<double> constants;
    };
    // For edges the children run left, right, top, bottom, so insets (top 10, left 20, bottom 30,
    // right 40) give +20, −40, +10, −30: leading sides get the inset and trailing sides its
    // negation. The boxed insets (1, 2, 3, 4) follow the same rule and give 2, −4, 1, −3.
    const Case cases[] = {
        {"insets on a composite", [](LCConstraintMaker& m) { return m.edges()->insets()(UIEdgeInsetsMake(10, 20, 30, 40)); },
         {20, -40, 10, -30}},
        {"inset 5 on centerX", [](LCConstraintMaker& m) { return m.centerX()->inset()(5); }, {0}},
        {"size offset on left", [](LCConstraintMaker& m) { return m.left()->sizeOffset()(CGSizeMake(3, 4)); }, {0}},
        {"centre offset on width", [](LCConstraintMaker& m) { return m.width()->centerOffset()(CGPointMake(3, 4)); }, {0}},
        {"size offset on size", [](LCConstraintMaker& m) { return m.size()->sizeOffset()(CGSizeMake(3, 4)); }, {3, 4}},
        {"centre offset boxed", [](LCConstraintMaker& m) { return m.center()->valueOffset()(Value(CGPointMake(-1, 2))); },
         {-1, 2}},
        {"number then view keeps the constant", [&](LCConstraintMaker& m) { return m.left()->equalTo()(7)->equalTo()(root); },
         {7}},
        {"lc_offset is offset", [](LCConstraintMaker& m) { return m.top()->lc_offset()(-3); }, {-3}},
        {"insets boxed", [](LCConstraintMaker& m) { return m.edges()->valueOffset()(Value(UIEdgeInsetsMake(1, 2, 3, 4))); },
         {2, -4, 1, -3}},
        {"size boxed on width", [](LCConstraintMaker& m) { return m.width()->valueOffset()(Value(CGSizeMake(6, 7))); }, {6}},
        {"another boxed kind", [](LCConstraintMaker& m) { return m.left()->valueOffset()(Value(UIOffset{5, 5})); }, {0}},
        {"a number through the list form", [](LCConstraintMaker& m) { return m.top()->lc_equalTo()(Value(-2.5)); }, {-2.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh maker per case keeps earlier cases' constraints out of the result being checked.
        auto maker = LCConstraintMaker::withView(v);
        auto result = c.chain(*maker);
        std::vector<LCConstraintPtr> leaves = asGroup(result) ? asGroup(result)->childConstraints()
                                                              : std::vector<LCConstraintPtr>{result};
        ASSERT_EQ(leaves.size(), c.constants.size());
        for (std::size_t i = 0; i < leaves.size(); ++i) EXPECT_EQ(asView(leaves[i])->layoutConstant(), c.constants[i]);
    }
    auto maker = LCConstraintMaker::withView(v);
    // A second equalTo swaps the target for root's left but keeps the constant 7 set by the
    // number, as the matching case above showed.
    auto c = asView(maker->left()->equalTo()(7)->equalTo()(root));
    EXPECT_EQ(c->secondViewAttribute()->view(), root);
    EXPECT_EQ(c->secondViewAttribute()->layoutAttribute(), NSLayoutAttributeLeft);
    // dividedBy(4) is stored as a multiplier of 1 / 4 = 0.25, alongside the greater-or-equal
    // relation from the chain.
    auto d = asView(maker->width()->greaterThanOrEqualTo()(root)->dividedBy()(4));
    EXPECT_EQ(d->layoutMultiplier(), 0.25);
    EXPECT_EQ(d->layoutRelation(), NSLayoutRelationGreaterThanOrEqual);
    // Priority modifiers return the constraint they act on, so a chain can go on; medium is stored
    // as 500.
    auto medium = maker->height()->lessThanOrEqualTo()(5);
    EXPECT_EQ(medium->priorityMedium()(), medium);
    EXPECT_EQ(asView(medium)->layoutPriority(), 500);
}

TEST_F(Builder, ListTargetsAndNamedMasks) {
    auto v = child(), a = child(), b = child();
    auto maker = LCConstraintMaker::withView(v);
    auto first = maker->left();
    // maker->left() alone already records a constraint. The second chain's list of two views turns
    // its own entry into a composite with one child per view, in list order, and leaves the first
    // entry in place.
    auto group = maker->left()->equalTo()(Value(Value::Array{Value(a), Value(b)}));
    ASSERT_EQ(maker->constraints().size(), 2u);
    EXPECT_EQ(maker->constraints()[0], first);
    EXPECT_EQ(maker->constraints()[1], group) << "the list turns the constraint into a group in its place";
    auto children = asGroup(group)->childConstraints();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(asView(children[1])->secondViewAttribute()->view(), b);
    struct Mask {
        const char* name;
        LCConstraintPtr made;
        std::vector<NSLayoutAttribute> attributes;
    };
    auto m = LCConstraintMaker::withView(v);
    // Every mask comes from the same maker m, and each adds one composite whose children follow
    // the order listed. The mask with bits 1 and 1 << 20 yields a composite with no children.
    const Mask masks[] = {
        {"edges", m->edges(), {NSLayoutAttributeLeft, NSLayoutAttributeRight, NSLayoutAttributeTop, NSLayoutAttributeBottom}},
        {"size", m->size(), {NSLayoutAttributeWidth, NSLayoutAttributeHeight}},
        {"center", m->center(), {NSLayoutAttributeCenterX, NSLayoutAttributeCenterY}},
        {"three chained", m->width()->height()->centerX(), {NSLayoutAttributeWidth, NSLayoutAttributeHeight, NSLayoutAttributeCenterX}},
        {"unknown bits", m->attributes()(1 | (1 << 20)), {}},
    };
    for (const auto& mask : masks) {
        SCOPED_TRACE(mask.name);
        auto g = asGroup(mask.made);
        ASSERT_TRUE(g);
        ASSERT_EQ(g->childConstraints().size(), mask.attributes.size());
        for (std::size_t i = 0; i < mask.attributes.size(); ++i)
            EXPECT_EQ(asView(g->childConstraints()[i])->firstViewAttribute()->layoutAttribute(), mask.attributes[i]);
    }
    // Five cases, one composite each: the maker counts a composite once, not per child.
    EXPECT_EQ(m->constraints().size(), 5u);
}

TEST_F(Builder, CompositeKeysAndGroups) {
    auto v = child();
    setLc_key(*v, Value("box"));
    auto made = lc_makeConstraints(v, [&](LCConstraintMaker& make) {
        // A key on a composite is given to each child with its index appended, k[0] to k[3] in
        // left, right, top, bottom order.
        make.edges()->equalTo()(root)->key()(Value("k"));
        // group() runs the block and gathers the constraints made inside it. priorityLow on the
        // group therefore sets both size leaves to 250, while they stay separate entries in made.
        auto g = make.group()([&] {
            make.width()->equalTo()(300);
            make.height()->equalTo()(300);
        });
        g->priorityLow()();
    });
    ASSERT_EQ(made.size(), 3u) << "the group's members stay in the maker's list";
    auto edges = asGroup(made[0]);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(asView(edges->childConstraints()[i])->lc_key().stringValue(), "k[" + std::to_string(i) + "]");
    EXPECT_EQ(asView(made[1])->layoutPriority(), 250);
    EXPECT_EQ(asView(made[2])->layoutPriority(), 250);
    // Layout fills root: the required edges win over the 300 × 300 size at priority 250, giving 0,
    // 0, 375, 80.
    root->layoutIfNeeded();
    EXPECT_EQ(v->frame(), CGRectMake(0, 0, 375, 80)) << "required edges beat the low size wishes";
    // The description names the constraint by its key and the view by its class and lc_key, box.
    auto held = asView(edges->childConstraints()[0])->layoutConstraint();
    EXPECT_EQ(held->description(), "<LCLayoutConstraint:k[0] UIView:box.left == " + NSLayoutObjectName(root.get()) + ".left>");
}

TEST_F(Builder, UpdateRemakeAndReinstall) {
    auto v = child();
    auto chain = [](double offset) {
        return [offset](LCConstraintMaker& make) { make.left()->equalTo()(offset); };
    };
    // Making the same chain twice adds two identical left constraints on root.
    lc_makeConstraints(v, chain(10));
    lc_makeConstraints(v, chain(10));
    EXPECT_EQ(root->constraints().size(), 2u) << "make twice installs twice";
    // Update changes the constant of the newest matching installed builder constraint instead of
    // adding one, so back() becomes 25 and the count stays 2.
    auto updated = lc_updateConstraints(v, chain(25));
    EXPECT_EQ(root->constraints().size(), 2u);
    EXPECT_EQ(root->constraints().back()->constant(), 25) << "the newest equal constraint is updated";
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(asView(updated[0])->layoutConstraint(), root->constraints().back()) << "the update adopts it";
    // The update's constraint takes over the matched platform constraint, but it is not counted
    // among v's installed builder constraints, which stay at 2.
    EXPECT_EQ(lc_installedConstraints(*v).size(), 2u) << "the adopting constraint stays out of the installed set";
    updated[0]->offset()(30);
    EXPECT_EQ(root->constraints().back()->constant(), 30) << "and moves it later";
    // A ×2 multiplier and a high priority each fail to match the earlier constraints, so both
    // updates add one, bringing root to 4.
    lc_updateConstraints(v, [](LCConstraintMaker& make) { make.left()->equalTo()(5)->multipliedBy()(2); });
    lc_updateConstraints(v, [](LCConstraintMaker& make) { make.left()->equalTo()(5)->priorityHigh()(); });
    EXPECT_EQ(root->constraints().size(), 4u) << "another multiplier or priority adds";
    root->addConstraint(NSLayoutConstraint::constraintWithItem(v, NSLayoutAttributeTop, NSLayoutRelationEqual, root,
                                                               NSLayoutAttributeTop, 1, 0));
    // The hand-made top matches in relation, item, multiplier and constant yet is skipped, so the
    // update adds: 4 plus the hand-made one plus the new top gives 6.
    lc_updateConstraints(v, [](LCConstraintMaker& make) { make.top()->equalTo()(9); });
    EXPECT_EQ(root->constraints().size(), 6u) << "constraints made by other code are never matched";

    // A width set to a number installs on v itself.
    auto kept = asView(lc_makeConstraints(v, [](LCConstraintMaker& make) { make.width()->equalTo()(44); })[0]);
    auto platform = kept->layoutConstraint();
    kept->install();
    EXPECT_EQ(v->constraints().size(), 1u) << "installing twice does nothing";
    kept->uninstall();
    EXPECT_FALSE(platform->isActive());
    // After uninstall, the builder constraint does not keep the platform one alive. Once the local
    // reference goes, layoutConstraint() is null, and the next install builds a fresh one on v.
    platform.reset();
    EXPECT_EQ(kept->layoutConstraint(), nullptr) << "nobody holds the switched-off platform constraint";
    kept->install();
    EXPECT_TRUE(kept->layoutConstraint()->isActive());
    EXPECT_EQ(kept->layoutConstraint()->installedView(), v);

    // Remake uninstalls every builder constraint of v, on root and on v alike, before installing
    // the new chain. Root then keeps only the hand-made top and the new top.
    lc_remakeConstraints(v, [](LCConstraintMaker& make) { make.top()->equalTo()(1); });
    EXPECT_EQ(lc_installedConstraints(*v).size(), 1u);
    EXPECT_EQ(root->constraints().size(), 2u) << "only the other code's constraint and the new one remain";
}

TEST_F(Builder, HeldConstraintMovesFramesAndReturnsToItsView) {
    auto v = child();
    LCConstraintPtr left;
    lc_makeConstraints(v, [&](LCConstraintMaker& make) {
        left = make.left()->equalTo()(root)->offset()(60);
        make.top()->equalTo()(0);
        make.size()->equalTo()(Value(CGSizeMake(10, 10)));
    });
    root->layoutIfNeeded();
    EXPECT_EQ(v->frame(), CGRectMake(60, 0, 10, 10));
    // Changing the offset of a held, installed constraint changes the platform constant, and the
    // next layout pass moves the view from 60 to 80.
    left->offset()(80);
    root->layoutIfNeeded();
    EXPECT_EQ(v->frame().origin.x, 80);
    auto platform = asView(left)->layoutConstraint();
    // Deactivate removes the constraint; activate reinstalls the very same platform object on root
    // rather than building a new one.
    left->deactivate();
    EXPECT_FALSE(asView(left)->hasBeenInstalled());
    left->activate();
    EXPECT_EQ(asView(left)->layoutConstraint(), platform);
    EXPECT_EQ(platform->installedView(), root);
}

// The plain base constraint implements none of the chain operations. Each raises
// NSInternalInconsistencyException whose reason names the operation listed in its case.
TEST_F(Builder, AbstractOperationsRaise) {
    auto c = std::make_shared<LCConstraint>();
    struct Case {
        const char* selector;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"addConstraintWithLayoutAttribute:", [&] { c->left(); }},
        {"multipliedBy", [&] { c->multipliedBy(); }},
        {"dividedBy", [&] { c->dividedBy(); }},
        {"priority", [&] { c->priorityHigh()(); }},
        {"equalToWithRelation", [&] { c->equalTo()(1); }},
        {"key", [&] { c->key(); }},
        {"setInsets:", [&] { c->insets()(UIEdgeInsetsZero); }},
        {"setInset:", [&] { c->inset()(1); }},
        {"setSizeOffset:", [&] { c->sizeOffset()(CGSizeZero); }},
        {"setCenterOffset:", [&] { c->centerOffset()(CGPointZero); }},
        {"setOffset:", [&] { c->offset()(1); }},
        {"activate", [&] { c->activate(); }},
        {"deactivate", [&] { c->deactivate(); }},
        {"install", [&] { c->install(); }},
        {"uninstall", [&] { c->uninstall(); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.selector);
        // A call that returns normally fails the case; an exception of any other type escapes and
        // fails the test.
        try {
            k.call();
            ADD_FAILURE() << "no exception";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSInternalInconsistencyException);
            EXPECT_EQ(e.reason(), std::string("You must override ") + k.selector + " in a subclass.");
        }
    }
}

TEST_F(Builder, Descriptions) {
    auto label = std::make_shared<UILabel>();
    root->addSubview(label);
    // Builds a builder-class constraint from label to an optional second view with the given
    // multiplier, constant, priority and relation, without installing it.
    auto made = [&](NSLayoutAttribute a, const UIViewPtr& to, NSLayoutAttribute b, double m, double k, float priority,
                    NSLayoutRelation relation = NSLayoutRelationEqual) {
        auto c = std::make_shared<LCLayoutConstraint>();
        c->initWithItem(label, a, relation, to, b, m, k);
        c->setPriority(priority);
        return c;
    };
    const std::string L = NSLayoutObjectName(label.get()), R = NSLayoutObjectName(root.get());
    struct Case {
        LCLayoutConstraintPtr c;
        std::string text;
    };
    // The text reads item.attribute relation [second.attribute] [* multiplier] [± constant]
    // [^priority]>. A multiplier of 1, a zero constant beside a second item and priority 1000 are
    // left out. Priorities 250, 500, 750 and 50 print as low, medium, high and fitting size, and
    // others print as numbers such as 251 or 999.5. A negative constant after a second item is
    // written as "- 120", but on its own it stays "-3".
    const Case cases[] = {
        {made(NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 1, 60, 1000), L + ".left == " + R + ".left + 60>"},
        {made(NSLayoutAttributeWidth, nullptr, NSLayoutAttributeNotAnAttribute, 1, 0, 1000), L + ".width == 0>"},
        {made(NSLayoutAttributeWidth, root, NSLayoutAttributeWidth, 1, -120, 1000), L + ".width == " + R + ".width - 120>"},
        {made(NSLayoutAttributeWidth, root, NSLayoutAttributeWidth, 0.5, 0, 1000), L + ".width == " + R + ".width * 0.5>"},
        {made(NSLayoutAttributeTop, root, NSLayoutAttributeTop, 1, 0, 250), L + ".top == " + R + ".top ^low>"},
        {made(NSLayoutAttributeTop, root, NSLayoutAttributeTop, 1, 2, 251), L + ".top == " + R + ".top + 2 ^251>"},
        {made(NSLayoutAttributeTop, root, NSLayoutAttributeTop, 1, 2, 999.5), L + ".top == " + R + ".top + 2 ^999.5>"},
        {made(NSLayoutAttributeCenterX, root, NSLayoutAttributeCenterX, 2, -0.5, 750, NSLayoutRelationGreaterThanOrEqual),
         L + ".centerX >= " + R + ".centerX * 2 - 0.5 ^high>"},
        {made(NSLayoutAttributeHeight, nullptr, NSLayoutAttributeNotAnAttribute, 1, -3, 50, NSLayoutRelationLessThanOrEqual),
         L + ".height <= -3 ^fitting size>"},
        {made(NSLayoutAttributeBaseline, root, NSLayoutAttributeBottom, 1, 0.125, 500), L + ".baseline == " + R + ".bottom + 0.125 ^medium>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each expected text follows "<", the constraint's own object name and a space.
        EXPECT_EQ(c.c->description(), "<" + NSLayoutObjectName(c.c.get()) + " " + c.text);
    }
    // Every constraint in the process, the platform's own included.
    auto plain = NSLayoutConstraint::constraintWithItem(label, NSLayoutAttributeHeight, NSLayoutRelationLessThanOrEqual,
                                                        nullptr, NSLayoutAttributeNotAnAttribute, 1, 3);
    // The plain platform constraint uses the same format. The label's key, set after the
    // constraint was made, still appears, so the name is read when the description is built.
    setLc_key(*label, Value("time"));
    EXPECT_EQ(plain->description(), "<" + NSLayoutObjectName(plain.get()) + " UILabel:time.height <= 3>");
    EXPECT_EQ(lc_descriptionForObject(nullptr), "(null)");
}

TEST_F(Builder, ConflictingChainsAreLoggedWithKeysAndTheRestIsLaidOut) {
    Log log;
    auto v = child();
    setLc_key(*v, Value("v"));
    lc_makeConstraints(v, [](LCConstraintMaker& make) {
        make.width()->equalTo()(100)->key()(Value("w100"));
        make.width()->equalTo()(50)->key()(Value("w50"));
        make.left()->top()->equalTo()(5);
        make.height()->equalTo()(20);
    });
    root->layoutIfNeeded();
    // The two required widths of 100 and 50 conflict. The engine logs once, quoting both by key,
    // breaks w50 and lays out the rest, so the frame is 5, 5, 100, 20.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("\"<LCLayoutConstraint:w100 UIView:v.width == 100>\""), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find("breaking constraint \n<LCLayoutConstraint:w50 UIView:v.width == 50>"), std::string::npos);
    EXPECT_EQ(v->frame(), CGRectMake(5, 5, 100, 20));
}

TEST_F(Builder, BadInputDoesNotCrash) {
    Log log;
    auto v = child();
    // A NaN offset is the platform's exception, raised at installation.
    EXPECT_THROW(lc_makeConstraints(v, [](LCConstraintMaker& make) { make.left()->equalTo()(NAN); }), NSException);
    // A division by zero also throws when the constraint is installed.
    EXPECT_THROW(lc_makeConstraints(v, [](LCConstraintMaker& make) { make.width()->equalTo()(3)->dividedBy()(0); }),
                 NSException);
    // Views in different windows share no ancestor: nothing is installed anywhere.
    auto w1 = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 100));
    auto w2 = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 100));
    auto a = std::make_shared<UIView>(), b = std::make_shared<UIView>();
    w1->addSubview(a);
    w2->addSubview(b);
    // a and b sit in different windows, so the builder finds no closest common superview; it
    // neither installs nor creates a platform constraint.
    auto made = lc_makeConstraints(a, [&](LCConstraintMaker& make) { make.left()->equalTo()(b); });
    EXPECT_EQ(asView(made[0])->installedView(), nullptr);
    EXPECT_EQ(asView(made[0])->layoutConstraint(), nullptr);
    EXPECT_TRUE(w1->constraints().empty());
    EXPECT_EQ(lc_closestCommonSuperview(a, b), nullptr);
    // A constrained view removed from its superview takes its outward constraints with it.
    lc_makeConstraints(v, [&](LCConstraintMaker& make) { make.edges()->equalTo()(root); });
    // Removing v drops its edge constraints from root, and the following layout pass must run
    // without them.
    v->removeFromSuperview();
    EXPECT_TRUE(root->constraints().empty());
    root->layoutIfNeeded();
}

TEST(TimelineCell, FiveSubviewsInAContentView) {
    auto content = std::make_shared<UIView>(CGRectMake(0, 0, 375, 80));
    auto line = std::make_shared<UIImageView>(CGRectMake(20, 20, 13, 13));
    auto point = std::make_shared<UIImageView>();
    auto time = std::make_shared<UILabel>();
    time->setText("12:34 PM");
    time->setFont(UIFont::boldSystemFontOfSize(12));
    time->setTextAlignment(NSTextAlignmentCenter);
    time->setNumberOfLines(0);
    auto event = std::make_shared<UILabel>();
    event->setText("Event");
    event->setFont(UIFont::boldSystemFontOfSize(12));
    auto body = std::make_shared<UILabel>();
    body->setText("Content");
    body->setFont(UIFont::systemFontOfSize(12));
    body->setNumberOfLines(0);
    for (UIViewPtr v : std::vector<UIViewPtr>{line, point, time, event, body}) content->addSubview(v);
    // point: left is content.left + 60, top is 10 from the superview, and it is 14 square. That
    // gives 60, 10, 14, 14 and a centre at 67, 17.
    lc_makeConstraints(point, [&](LCConstraintMaker& make) {
        make.left()->equalTo()(content)->offset()(60);
        make.top()->equalTo()(10);
        make.width()->height()->equalTo()(14);
    });
    // line: centerX 67 with width 1 gives x = 66.5, and top and bottom pinned to content give y 0
    // and height 80.
    lc_makeConstraints(line, [&](LCConstraintMaker& make) {
        make.centerX()->equalTo()(point);
        make.top()->equalTo()(lc_top(content));
        make.bottom()->equalTo()(lc_bottom(content));
        make.width()->equalTo()(1);
    });
    // time: x is 10 and width 50, and centerY is 17 + 10 = 27. Its height comes from the text
    // wrapped at width 50 and rounded up, so y = 27 − height / 2.
    lc_makeConstraints(time, [&](LCConstraintMaker& make) {
        make.left()->equalTo()(content)->offset()(10);
        make.centerY()->equalTo()(point)->offset()(10);
        make.width()->equalTo()(50);
    });
    // event: x is 60 + 15 = 75, centerY is 17, and width is 375 − 120 = 255. Its height comes from
    // its intrinsic size.
    lc_makeConstraints(event, [&](LCConstraintMaker& make) {
        make.left()->equalTo()(lc_left(point))->offset()(15);
        make.centerY()->equalTo()(point);
        make.width()->equalTo()(content)->offset()(-120);
    });
    // body: same x and width as event, top 20 below event's top, and height from its text wrapped
    // at 255.
    lc_makeConstraints(body, [&](LCConstraintMaker& make) {
        make.left()->equalTo()(lc_left(event));
        make.top()->equalTo()(lc_top(event))->offset()(20);
        make.width()->equalTo()(lc_width(event));
    });
    content->layoutIfNeeded();

    EXPECT_EQ(point->frame(), CGRectMake(60, 10, 14, 14));
    EXPECT_EQ(line->frame(), CGRectMake(66.5, 0, 1, 80));
    double timeHeight = std::ceil(time->sizeThatFits(CGSizeMake(50, 0)).height);
    EXPECT_EQ(time->frame(), CGRectMake(10, 17 + 10 - timeHeight / 2, 50, timeHeight));
    double eventHeight = std::ceil(event->intrinsicContentSize().height);
    EXPECT_EQ(event->frame(), CGRectMake(75, 17 - eventHeight / 2, 255, eventHeight));
    double bodyHeight = std::ceil(body->sizeThatFits(CGSizeMake(255, 0)).height);
    EXPECT_EQ(body->frame(), CGRectMake(75, event->frame().origin.y + 20, 255, bodyHeight));
    // A longer content text grows the content label at the next pass.
    body->setText("one\ntwo\nthree");
    // Three lines at the same width make the label more than twice its one-line height.
    content->layoutIfNeeded();
    EXPECT_EQ(body->frame().size.height, std::ceil(body->sizeThatFits(CGSizeMake(255, 0)).height));
    EXPECT_GT(body->frame().size.height, bodyHeight * 2);
}

TEST(Distributions, ThreeViewsAlongA375PointSuperview) {
    struct Case {
        const char* name;
        bool fixedSpacing;
        double value, lead, tail;
        std::vector<CGRect> frames;
    };
    // Spacing 10: (375 − 20 − 30 − 2 × 10) / 3 = 101.67 each.
    const double w = (375.0 - 20 - 30 - 20) / 3;
    // For fixed length, the outer views sit at the lead 10 and at 375 − 10 − 50 = 315, and the
    // middle one halfway between them at (10 + 315) / 2 = 162.5. For fixed spacing, the x
    // positions are 20, 20 + w + 10 and 20 + 2w + 20.
    const Case cases[] = {
        {"fixed spacing", true, 10, 20, 30,
         {CGRectMake(20, 0, w, 10), CGRectMake(20 + w + 10, 0, w, 10), CGRectMake(20 + 2 * w + 20, 0, w, 10)}},
        {"fixed length", false, 50, 10, 10,
         {CGRectMake(10, 0, 50, 10), CGRectMake(162.5, 0, 50, 10), CGRectMake(315, 0, 50, 10)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_shared<UIView>(CGRectMake(0, 0, 375, 10));
        std::vector<UIViewPtr> views;
        for (int i = 0; i < 3; ++i) {
            views.push_back(std::make_shared<UIView>());
            s->addSubview(views.back());
        }
        // Axis 0 spreads the views along x, which is what the frames check.
        if (c.fixedSpacing)
            lc_distributeViewsAlongAxisWithFixedSpacing(views, 0, c.value, c.lead, c.tail);
        else
            lc_distributeViewsAlongAxisWithFixedItemLength(views, 0, c.value, c.lead, c.tail);
        // The list form applies the block to each view, giving every view a top and a height so
        // only x and width come from the distribution.
        lc_makeConstraints(views, [](LCConstraintMaker& make) { make.top()->height()->equalTo()(10); });
        s->layoutIfNeeded();
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(views[i]->frame().origin.x, c.frames[i].origin.x, 1e-6) << i;
            EXPECT_NEAR(views[i]->frame().size.width, c.frames[i].size.width, 1e-6) << i;
        }
        if (!c.fixedSpacing) {
            // The middle view: right = s.right × 0.5 + 25.
            auto middle = std::dynamic_pointer_cast<NSLayoutConstraint>(s->constraints()[2]);
            bool found = false;
            // The middle view's right edge is a multiplier on the superview's right: 375 × 0.5 +
            // 25 = 212.5, which equals 162.5 + 50.
            for (const auto& k : s->constraints())
                if (k->firstItem() == views[1] && k->firstAttribute() == NSLayoutAttributeRight) {
                    EXPECT_EQ(k->multiplier(), 0.5);
                    EXPECT_EQ(k->constant(), 25);
                    found = true;
                }
            EXPECT_TRUE(found);
            (void)middle;
        }
    }
    // Fewer than two views: nothing; a list without views has no common superview.
    auto lone = std::make_shared<UIView>();
    // With a single view nothing is built, and the view keeps translating its autoresizing mask.
    lc_distributeViewsAlongAxisWithFixedSpacing({lone}, 1, 1, 1, 1);
    EXPECT_TRUE(lone->constraints().empty());
    EXPECT_FALSE(lone->translatesAutoresizingMaskIntoConstraints() == false);
    // A list holding no view has no common superview; a single view is its own common superview.
    EXPECT_EQ(lc_commonSuperviewOfViews(std::vector<std::shared_ptr<NSObject>>{std::make_shared<NSObject>()}), nullptr);
    EXPECT_EQ(lc_commonSuperviewOfViews(std::vector<UIViewPtr>{lone}), lone);
}

TEST(SafeArea, PinnedThroughTheBuilderOnTwoScreens) {
    // Each screen spec is paired with the safe-area frame it should give. On 375 × 812 the area
    // starts at 44 and is 734 tall, leaving 812 − 44 − 734 = 34 below it. On 375 × 667 it starts
    // at 20 and is 647 tall.
    for (auto [spec, expected] : {std::pair{"375x812@3", CGRectMake(0, 44, 375, 734)},
                                  std::pair{"375x667@2", CGRectMake(0, 20, 375, 647)}}) {
        SCOPED_TRACE(spec);
        UIScreen::setMainScreenSpecForTesting(spec);
        auto window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
        auto controller = std::make_shared<UIViewController>();
        window->addSubview(controller->view());
        auto root = controller->view();
        root->setFrame(window->bounds());
        auto v = std::make_shared<UIView>();
        root->addSubview(v);
        // v uses safe-area attributes. The whole guide handed to bottom resolves to the guide's
        // bottom, matching the explicit side attributes.
        lc_makeConstraints(v, [&](LCConstraintMaker& make) {
            make.top()->equalTo()(lc_safeAreaLayoutGuideTop(root));
            make.bottom()->equalTo()(lc_safeAreaLayoutGuide(root));
            make.left()->equalTo()(lc_safeAreaLayoutGuideLeft(root));
            make.right()->equalTo()(lc_safeAreaLayoutGuideRight(root));
        });
        auto w = std::make_shared<UIView>();
        root->addSubview(w);
        // w uses the controller's layout guides. The top guide stands for its bottom edge and the
        // bottom guide for its top edge, as checked below, so both views get the same frame.
        lc_makeConstraints(w, [&](LCConstraintMaker& make) {
            make.top()->equalTo()(lc_topLayoutGuide(controller));
            make.bottom()->equalTo()(lc_bottomLayoutGuide(controller));
            make.left()->right()->equalTo()(0);
        });
        window->layoutIfNeeded();
        EXPECT_EQ(v->frame(), expected);
        EXPECT_EQ(w->frame(), expected);
        EXPECT_EQ(lc_topLayoutGuide(controller)->layoutAttribute(), NSLayoutAttributeBottom);
        EXPECT_EQ(lc_bottomLayoutGuide(controller)->layoutAttribute(), NSLayoutAttributeTop);
    }
    // Clears the screen override so later tests see the default screen.
    UIScreen::setMainScreenSpecForTesting(std::nullopt);
}

// Attribute equality compares only the view and the attribute, so a safe-area left of a equals a's
// plain left. The closest common superview of siblings is their parent, of a view and its ancestor
// the ancestor, of a view and itself the view, and with null there is none.
TEST(ViewAttributes, EqualityHashAndClosestSuperview) {
    auto parent = std::make_shared<UIView>();
    auto a = std::make_shared<UIView>(), b = std::make_shared<UIView>(), c = std::make_shared<UIView>();
    parent->addSubview(a);
    parent->addSubview(b);
    a->addSubview(c);
    EXPECT_TRUE(lc_left(a)->isEqual(*lc_left(a)));
    EXPECT_EQ(lc_left(a)->hash(), lc_left(a)->hash());
    EXPECT_FALSE(lc_left(a)->isEqual(*lc_right(a)));
    EXPECT_FALSE(lc_left(a)->isEqual(*lc_left(b)));
    EXPECT_TRUE(lc_safeAreaLayoutGuideLeft(a)->isEqual(*lc_left(a))) << "the item is not compared";
    EXPECT_EQ(lc_closestCommonSuperview(a, b), parent);
    EXPECT_EQ(lc_closestCommonSuperview(c, a), a);
    EXPECT_EQ(lc_closestCommonSuperview(a, a), a);
    EXPECT_EQ(lc_closestCommonSuperview(a, nullptr), nullptr);
}
