// Constraint-based layout of views: constraints, frames after a layout pass,
// intrinsic sizes, layout guides, conflicts and bad input.
#include <platform_uikit/NSLayoutConstraint.h>
#include <platform_uikit/UIImageView.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UILayoutGuide.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UITableView.h>
#include <platform_uikit/UITableViewCell.h>
#include <platform_uikit/UIView.h>
#include <platform_uikit/UIViewController.h>
#include <platform_uikit/UIWindow.h>

#include <platform_foundation/NSLog.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <utility>

namespace {

using C = NSLayoutConstraint;

// The argument order differs from constraintWithItem: constant comes before multiplier and
// relation comes last. Most calls then read as "a.attr == b.attr × multiplier + constant" with the
// defaults 1 and equal, and the arguments are reordered on the way through.
NSLayoutConstraintPtr make(const std::shared_ptr<NSObject>& a, NSLayoutAttribute aa, const std::shared_ptr<NSObject>& b,
                           NSLayoutAttribute ba, double constant, double multiplier = 1,
                           NSLayoutRelation relation = NSLayoutRelationEqual) {
    return C::constraintWithItem(a, aa, relation, b, ba, multiplier, constant);
}
// Builds a constraint with no second item (nullptr, NotAnAttribute, multiplier 1), the form a
// width or height takes when set to a constant. Some tests hand it a location attribute or a null
// view on purpose, to reach the exceptions those raise.
NSLayoutConstraintPtr size(const UIViewPtr& v, NSLayoutAttribute a, double constant,
                           NSLayoutRelation relation = NSLayoutRelationEqual) {
    return C::constraintWithItem(v, a, relation, nullptr, NSLayoutAttributeNotAnAttribute, 1, constant);
}

// Routes every NSLog line into `lines` for as long as the object lives; the destructor sets the
// sink back to nullptr. The lambda keeps `this`, so the object has to stay where it was built.
// Each test declares it as a plain local before the code whose log lines it counts.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        NSLogSetSinkForTesting([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { NSLogSetSinkForTesting(nullptr); }
};

// A 375 × 80 container that keeps its frame, and constrained subviews.
struct Layout : ::testing::Test {
    // Left translating its autoresizing mask, so the engine holds this frame as given. Its width
    // of 375 feeds the width-derived numbers below.
    UIViewPtr root = std::make_shared<UIView>(CGRectMake(0, 0, 375, 80));
    // Turning translation off means only constraints place the view, and a null parent means root.
    // Any attribute no constraint touches keeps its value from `start`.
    UIViewPtr sub(CGRect start = CGRectMake(0, 0, 0, 0), const UIViewPtr& parent = nullptr) {
        auto v = std::make_shared<UIView>(start);
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        (parent ? parent : root)->addSubview(v);
        return v;
    }
};

}  // namespace

// Worked numbers: a sits at left 60 and top 10, 14 × 14. b's height is 2 × 14 = 28 and its centre
// is a's centre 17 plus 10 = 27, so its top is 27 − 14 = 13. Its left is a's right 74 plus 5 = 79.
// Its width is 375 × 0.5 − 20 = 167.5.
TEST_F(Layout, EdgesSizesCentresAndMultipliers) {
    auto a = sub(), b = sub();
    root->addConstraints({make(a, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 60),
                          make(a, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 10), size(a, NSLayoutAttributeWidth, 14),
                          size(a, NSLayoutAttributeHeight, 14),
                          make(b, NSLayoutAttributeCenterY, a, NSLayoutAttributeCenterY, 10),
                          make(b, NSLayoutAttributeLeft, a, NSLayoutAttributeRight, 5),
                          make(b, NSLayoutAttributeWidth, root, NSLayoutAttributeWidth, -20, 0.5),
                          make(b, NSLayoutAttributeHeight, a, NSLayoutAttributeHeight, 0, 2)});
    root->layoutIfNeeded();
    // Only `a` is fixed outright; every value of b follows from a's frame and root's 375 width.
    EXPECT_EQ(a->frame(), CGRectMake(60, 10, 14, 14));
    EXPECT_EQ(b->frame(), CGRectMake(79, 13, 167.5, 28));
}

// With left 20 and right −20, the width comes out as 375 − 20 − 20 = 335.
TEST_F(Layout, ConstantChangesMoveFramesAtTheNextPass) {
    auto a = sub();
    auto left = make(a, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 20);
    auto right = make(a, NSLayoutAttributeRight, root, NSLayoutAttributeRight, -20);
    root->addConstraints({left, right, make(a, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 0),
                          size(a, NSLayoutAttributeHeight, 30)});
    root->layoutIfNeeded();
    EXPECT_EQ(a->frame(), CGRectMake(20, 0, 335, 30));
    // Changing a constant only marks layout as needed; the frame waits for the next
    // layoutIfNeeded.
    left->setConstant(100);
    EXPECT_EQ(a->frame(), CGRectMake(20, 0, 335, 30)) << "frames move at the layout pass";
    root->layoutIfNeeded();
    // A left of 100 with the right still at −20 gives a width of 375 − 20 − 100 = 255.
    EXPECT_EQ(a->frame(), CGRectMake(100, 0, 255, 30));
    // The container's own frame change reaches the subview through its fixed frame.
    root->setFrame(CGRectMake(0, 0, 200, 80));
    root->layoutIfNeeded();
    // 200 − 100 − 20 = 80 wide, while the left stays at 100.
    EXPECT_EQ(a->frame(), CGRectMake(100, 0, 80, 30));
}

TEST_F(Layout, ListsActiveFlagAndOwnership) {
    auto a = sub();
    // The weak pointer shows whether anything besides the test keeps the constraint alive.
    std::weak_ptr<NSLayoutConstraint> weak;
    {
        // When this scope ends, the view's list is the only owner of w left.
        auto w = size(a, NSLayoutAttributeWidth, 40);
        weak = w;
        EXPECT_FALSE(w->isActive());
        a->addConstraint(w);
        EXPECT_TRUE(w->isActive());
        EXPECT_EQ(w->installedView(), a);
    }
    ASSERT_FALSE(weak.expired()) << "the view owns what it holds";
    // lock() hands back the same object for removal. Once that temporary goes, nothing owns the
    // constraint, so the pointer expires.
    a->removeConstraint(weak.lock());
    EXPECT_TRUE(weak.expired()) << "removing drops the view's reference";

    auto held = size(a, NSLayoutAttributeWidth, 40);
    auto other = make(a, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 5);
    // setActive picks the install view itself, unlike addConstraint, which uses the view it is
    // called on.
    held->setActive(true);
    other->setActive(true);
    EXPECT_EQ(held->installedView(), a) << "a size constraint goes on its own view";
    EXPECT_EQ(other->installedView(), root) << "a relation goes on the closest common ancestor";
    // held went on `a`, so root's list has only `other`.
    EXPECT_EQ(root->constraints(), std::vector<NSLayoutConstraintPtr>{other});
    held->setActive(false);
    EXPECT_TRUE(a->constraints().empty());
    held->setActive(true);
    EXPECT_EQ(held->installedView(), a) << "switched on again, it returns to the same view";
    auto third = size(a, NSLayoutAttributeHeight, 9);
    a->addConstraint(third);
    EXPECT_EQ(a->constraints(), (std::vector<NSLayoutConstraintPtr>{held, third})) << "in the order added";
    root->layoutIfNeeded();
    // The left of 5 comes from `other`, the width 40 from `held`, the height 9 from `third`. The
    // top has no constraint and keeps the start value 0.
    EXPECT_EQ(a->frame(), CGRectMake(5, 0, 40, 9));
}

TEST_F(Layout, PrioritiesDecideBetweenWishes) {
    auto a = sub();
    auto wide = size(a, NSLayoutAttributeWidth, 300);
    wide->setPriority(750);
    auto narrow1 = size(a, NSLayoutAttributeWidth, 100);
    narrow1->setPriority(250);
    auto narrow2 = size(a, NSLayoutAttributeWidth, 100);
    narrow2->setPriority(500);
    // Three optional widths disagree; the 750 one outweighs both 250 and 500, so the width is 300.
    a->addConstraints({wide, narrow1, narrow2});
    root->addConstraints({make(a, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 0),
                          make(a, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 0)});
    root->layoutIfNeeded();
    EXPECT_EQ(a->frame().size.width, 300);
    // At 400, wide now loses to narrow2 at 500, and narrow1 agrees with narrow2, so the width is
    // 100.
    wide->setPriority(400);
    root->layoutIfNeeded();
    EXPECT_EQ(a->frame().size.width, 100);
    // wide is installed, and raising it to 1000 is refused.
    EXPECT_THROW(wide->setPriority(1000), NSException);
    // This constraint is not installed, so what is refused is the value 0 itself.
    EXPECT_THROW(size(a, NSLayoutAttributeWidth, 1)->setPriority(0), NSException);
    // No priority is set here, so this installed height keeps its default.
    auto required = size(a, NSLayoutAttributeHeight, 5);
    a->addConstraint(required);
    try {
        // Lowering this installed constraint to 999 raises; the test then checks the exception's
        // name.
        required->setPriority(999);
        ADD_FAILURE() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSInternalInconsistencyException);
    }
}

TEST_F(Layout, BadConstraintsRaiseWithThePlatformsReasons) {
    auto a = sub();
    // reasonPart only has to appear somewhere in the exception's reason.
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reasonPart;
    };
    // The lambdas call the file-level make and size helpers; Case's member of the same name is not
    // in scope inside them.
    const Case cases[] = {
        {"nan multiplier", [&] { make(a, NSLayoutAttributeWidth, root, NSLayoutAttributeWidth, 0, NAN); },
         "multiplier of nan is not finite"},
        {"infinite constant", [&] { size(a, NSLayoutAttributeWidth, INFINITY); }, "constant of inf is not finite"},
        {"location without second item", [&] { size(a, NSLayoutAttributeLeft, 10); }, "Location attributes must be specified in pairs"},
        {"location with multiplier 0", [&] { make(a, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 0, 0); },
         "A multiplier of 0 or a nil second item"},
        {"location paired with size", [&] { make(a, NSLayoutAttributeTop, root, NSLayoutAttributeWidth, 0); },
         "Invalid pairing"},
        {"no first item", [&] { size(nullptr, NSLayoutAttributeWidth, 1); }, "view or layout guide"},
        {"nan constant later", [&] { size(a, NSLayoutAttributeWidth, 1)->setConstant(NAN); }, "constant of nan"},
    };
    // Each case must raise NSInvalidArgumentException. The last case shows setConstant checks its
    // value too, not only creation.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.make();
            ADD_FAILURE() << "no exception";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSInvalidArgumentException);
            EXPECT_NE(e.reason().find(c.reasonPart), std::string::npos) << e.reason();
        }
    }
}

TEST_F(Layout, UnsatisfiableConstraintIsLoggedAndBroken) {
    LogCapture log;
    auto a = sub();
    auto w100 = size(a, NSLayoutAttributeWidth, 100);
    auto w50 = size(a, NSLayoutAttributeWidth, 50);
    a->addConstraint(w100);
    root->addConstraints({make(a, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 0),
                          make(a, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 0), size(a, NSLayoutAttributeHeight, 10)});
    // The conflict shows at addConstraint, before any layout pass, so the log is counted at once.
    a->addConstraint(w50);
    ASSERT_EQ(log.lines.size(), 1u);
    const std::string& text = log.lines[0];
    // rfind(prefix, 0) == 0 is a starts-with check.
    EXPECT_EQ(text.rfind("Unable to simultaneously satisfy constraints.", 0), 0u);
    EXPECT_NE(text.find(w100->description()), std::string::npos);
    // The refused constraint comes after the recovery sentence and a newline.
    EXPECT_NE(text.find("Will attempt to recover by breaking constraint \n" + w50->description()), std::string::npos);
    // Broken does not mean deactivated: w50 still reports active and stays in the view's list.
    EXPECT_TRUE(w50->isBroken());
    EXPECT_TRUE(w50->isActive());
    EXPECT_EQ(a->constraints().back(), w50) << "the broken constraint stays listed";
    root->layoutIfNeeded();
    // The installed width of 100 holds; the broken 50 takes no part in the solve.
    EXPECT_EQ(a->frame().size.width, 100);
    // Dropping the winner lets the broken one back in once its constant changes.
    a->removeConstraint(w100);
    // With w100 gone, changing the constant lets the engine try w50 again, and nothing contradicts
    // it.
    w50->setConstant(60);
    root->layoutIfNeeded();
    EXPECT_FALSE(w50->isBroken());
    EXPECT_EQ(a->frame().size.width, 60);
}

// Every constraint a conflict involves is named in the log by its description: the refused one,
// and each it contradicts, whether a constraint object or a hold the engine keeps for a
// translating view's frame (with the value it holds now).
TEST_F(Layout, AConflictLogNamesEveryConstraint) {
    struct Case {
        const char* name;
        // Makes the conflict; answers the texts the log must hold.
        std::function<std::vector<std::string>()> conflict;
    };
    // Builds the text the log uses for the engine's hold on a translating view's frame. It names
    // the view, the attribute and the value the frame has at that moment.
    const auto hold = [](const UIViewPtr& v, const char* attribute, const char* value) {
        return "<NSAutoresizingMaskLayoutConstraint " + NSLayoutObjectName(v.get()) + "." + attribute + " == " + value +
               ">";
    };
    // All cases share the fixture's one root, so each case adds new views under it. A fresh
    // LogCapture per case keeps their log lines apart.
    const Case cases[] = {
        {"two required widths",
         [&] {
             auto a = sub();
             auto w100 = size(a, NSLayoutAttributeWidth, 100), w50 = size(a, NSLayoutAttributeWidth, 50);
             a->addConstraint(w100);
             a->addConstraint(w50);
             return std::vector<std::string>{w100->description(), w50->description()};
         }},
        {"a width against a translating view's frame",
         [&] {
             // v keeps translation on, so its 30-point width is held, and w50 contradicts that
             // hold at addConstraint.
             auto v = std::make_shared<UIView>(CGRectMake(0, 0, 30, 30));
             root->addSubview(v);
             auto w50 = size(v, NSLayoutAttributeWidth, 50);
             v->addConstraint(w50);
             return std::vector<std::string>{hold(v, "width", "30"), w50->description()};
         }},
        {"a frame changed against constraints",
         [&] {
             auto v = std::make_shared<UIView>(CGRectMake(0, 0, 30, 30));
             root->addSubview(v);
             auto other = sub();
             auto same = make(other, NSLayoutAttributeWidth, v, NSLayoutAttributeWidth, 0);
             auto fixed = size(other, NSLayoutAttributeWidth, 30);
             root->addConstraints({same, fixed});
             // This first pass is consistent: other's width equals v's 30, which equals fixed's
             // 30, so nothing is logged yet.
             root->layoutIfNeeded();
             v->setFrame(CGRectMake(0, 0, 40, 30));
             // The 40-point frame is taken in at this pass and conflicts with `same` and `fixed`
             // together. The hold shows 40, the current value, not the earlier 30.
             root->layoutIfNeeded();
             return std::vector<std::string>{hold(v, "width", "40"), same->description(), fixed->description()};
         }},
        {"a constant that can no longer hold",
         [&] {
             auto a = sub();
             auto w100 = size(a, NSLayoutAttributeWidth, 100);
             auto atLeast = size(a, NSLayoutAttributeWidth, 50, NSLayoutRelationGreaterThanOrEqual);
             a->addConstraints({w100, atLeast});
             // 50 and 100 agree, but at least 150 contradicts the required 100, and this shows at
             // setConstant.
             atLeast->setConstant(150);
             return std::vector<std::string>{w100->description(), atLeast->description()};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto expected = c.conflict();
        // Each case must produce exactly one log entry, however many constraints it names.
        ASSERT_EQ(log.lines.size(), 1u);
        const std::string& text = log.lines[0];
        EXPECT_EQ(text.rfind("Unable to simultaneously satisfy constraints.\n(\n", 0), 0u) << text;
        // Every constraint is quoted in the list, so the search includes the quotes.
        for (const auto& named : expected) EXPECT_NE(text.find("\"" + named + "\""), std::string::npos) << named << "\n" << text;
        // Each line of the list is one constraint's description, in quotes.
        const std::size_t open = text.find("(\n") + 2;
        std::istringstream list(text.substr(open, text.find("\n)") - open));
        std::size_t lines = 0;
        // Each line must start with four spaces, a quote and "<NS". NSLayoutConstraint and
        // NSAutoresizingMaskLayoutConstraint entries both pass.
        for (std::string line; std::getline(list, line); ++lines) EXPECT_EQ(line.rfind("    \"<NS", 0), 0u) << line;
        // The count has to match, so the log lists nothing beyond the constraints each case
        // expects.
        EXPECT_EQ(lines, expected.size()) << text;
        // The log must not contain the literal "<constraint>" text anywhere.
        EXPECT_EQ(text.find("<constraint>"), std::string::npos) << text;
    }
}

TEST_F(Layout, DefaultDescriptionAndItsSlot) {
    auto label = std::make_shared<UILabel>();
    root->addSubview(label);
    auto c = make(label, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 60);
    // Worked form: "<" + the constraint's name + " " + the label's name + ".left == " + root's
    // name + ".left + 60>".
    EXPECT_EQ(c->description(), "<" + NSLayoutObjectName(c.get()) + " " + NSLayoutObjectName(label.get()) +
                                    ".left == " + NSLayoutObjectName(root.get()) + ".left + 60>");
    // Object names start with the class name, then ":0x" and the address.
    EXPECT_EQ(NSLayoutObjectName(label.get()).rfind("UILabel:0x", 0), 0u);
    // The ASSERT stops the test before any swap if the method cannot be found.
    auto* method = class_getInstanceMethod(&NSLayoutConstraint::classObject(), "description");
    ASSERT_NE(method, nullptr);
    // class_replaceMethod hands back the previous implementation, and the test puts it back at the
    // end. The checks in between are EXPECTs, so the restore runs even if they fail. While
    // swapped, every NSLayoutConstraint answers "swapped".
    auto old = class_replaceMethod(&NSLayoutConstraint::classObject(), "description",
                                   makeInstanceImp<std::string()>([](NSObject&) { return std::string("swapped"); }),
                                   "@16@0:8");
    EXPECT_EQ(c->description(), "swapped");
    class_replaceMethod(&NSLayoutConstraint::classObject(), "description", old, "@16@0:8");
}

TEST_F(Layout, TranslatingViewsKeepTheirFramesAndAmbiguityKeepsFrames) {
    auto fixed = std::make_shared<UIView>(CGRectMake(10, 10, 30, 30));
    root->addSubview(fixed);
    auto a = sub(CGRectMake(7, 8, 9, 10));
    // fixed's right edge is 10 + 30 = 40, so a's left comes out at 45.
    root->addConstraint(make(a, NSLayoutAttributeLeft, fixed, NSLayoutAttributeRight, 5));
    root->layoutIfNeeded();
    EXPECT_EQ(fixed->frame(), CGRectMake(10, 10, 30, 30));
    // a's y 8, width 9 and height 10 have no constraint and keep their start values.
    EXPECT_EQ(a->frame(), CGRectMake(45, 8, 9, 10)) << "what no constraint says stays as it was";
}

TEST_F(Layout, IntrinsicSizesHugAndResist) {
    auto label = std::make_shared<UILabel>();
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setText("Event");
    label->setFont(UIFont::boldSystemFontOfSize(12));
    root->addSubview(label);
    root->addConstraints({make(label, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 0),
                          make(label, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 0)});
    root->layoutIfNeeded();
    CGSize natural = label->intrinsicContentSize();
    // The frame is the intrinsic size rounded up to whole points.
    EXPECT_EQ(label->frame().size, CGSizeMake(std::ceil(natural.width), std::ceil(natural.height)));
    // A width wish at 500 stretches past hugging (250) but not past compression resistance (750).
    auto wide = size(label, NSLayoutAttributeWidth, 300);
    wide->setPriority(500);
    label->addConstraint(wide);
    root->layoutIfNeeded();
    EXPECT_EQ(label->frame().size.width, 300);
    // Width 1 would squeeze the label below its natural width. Compression resistance at 750
    // outweighs the 500 wish, so the label keeps its natural width.
    wide->setConstant(1);
    root->layoutIfNeeded();
    EXPECT_EQ(label->frame().size.width, std::ceil(natural.width));
    // At 400, resistance now loses to the 500 wish, and the label shrinks to 1.
    label->setContentCompressionResistancePriority(400, UILayoutConstraintAxisHorizontal);
    root->layoutIfNeeded();
    EXPECT_EQ(label->frame().size.width, 1);
    // New text changes the size at the next pass.
    label->setContentCompressionResistancePriority(750, UILayoutConstraintAxisHorizontal);
    // With resistance back at 750 and the wish removed, only the intrinsic size sets the width.
    label->removeConstraint(wide);
    label->setText("A longer event title");
    root->layoutIfNeeded();
    EXPECT_EQ(label->frame().size.width, std::ceil(label->intrinsicContentSize().width));
}

TEST_F(Layout, MultiLineLabelGetsItsHeightForTheSolvedWidth) {
    auto label = std::make_shared<UILabel>();
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setNumberOfLines(0);
    label->setFont(UIFont::systemFontOfSize(12));
    label->setText("one two three four five six seven eight nine ten eleven twelve thirteen fourteen");
    root->addSubview(label);
    root->addConstraints({make(label, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 10),
                          make(label, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 0),
                          make(label, NSLayoutAttributeWidth, nullptr, NSLayoutAttributeNotAnAttribute, 100)});
    root->layoutIfNeeded();
    // The expected height comes from measuring at the solved width of 100 with a zero height,
    // rounded up as frames are.
    double expected = std::ceil(label->sizeThatFits(CGSizeMake(100, 0)).height);
    // This makes sure the text wraps to more than one line at 100 points, so the height really
    // depends on the width.
    EXPECT_GT(expected, std::ceil(UIFont::systemFontOfSize(12)->lineHeight()));
    EXPECT_EQ(label->frame(), CGRectMake(10, 0, 100, expected));
}

TEST_F(Layout, BaselinesOfLabelsAndOtherViews) {
    auto label = std::make_shared<UILabel>();
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setText("Base");
    root->addSubview(label);
    auto box = sub();
    root->addConstraints({make(label, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 0),
                          make(label, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 0),
                          make(box, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 0),
                          size(box, NSLayoutAttributeHeight, 10), size(box, NSLayoutAttributeWidth, 10),
                          make(box, NSLayoutAttributeBaseline, label, NSLayoutAttributeBaseline, 0)});
    root->layoutIfNeeded();
    auto font = label->font();
    // One line, centred in the label's whole-point height.
    double baseline = label->frame().origin.y + (label->frame().size.height - font->lineHeight()) / 2 + font->ascender();
    // box's maxY equals the baseline, so with height 10 its top is the baseline minus 10.
    EXPECT_NEAR(CGRectGetMaxY(box->frame()), baseline, 1e-6);
}

TEST_F(Layout, BoundsOriginsBetweenAndNoResolveOnScroll) {
    auto content = std::make_shared<UIView>(CGRectMake(0, 20, 375, 60));
    root->addSubview(content);
    content->setBounds(CGRectMake(0, 100, 375, 60));  // scrolled by 100
    auto a = sub(CGRectZero, content);
    root->addConstraints({make(a, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 30),
                          make(a, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 0),
                          size(a, NSLayoutAttributeHeight, 5), size(a, NSLayoutAttributeWidth, 5)});
    root->layoutIfNeeded();
    // 30 in the root's space is 10 into the content view's frame, 110 in its bounds space.
    EXPECT_EQ(a->frame(), CGRectMake(0, 110, 5, 5));
    // Converting through content's frame and its scrolled bounds gives back 30 in root's space.
    EXPECT_EQ(a->convertRectToView(a->bounds(), root.get()).origin.y, 30);
    // Moving the bounds back to 0 marks nothing for layout.
    content->setBounds(CGRectMake(0, 0, 375, 60));
    root->layoutIfNeeded();
    // The frame keeps 110, so a now sits at 20 + 110 = 130 in root's space until something asks
    // for a new solve.
    EXPECT_EQ(a->frame().origin.y, 110) << "scrolling does not solve again";
}

// A view whose geometry is not a number (or is infinite) takes part without harm: what it
// cannot say stays out of the engine, every other view is laid out, and once its geometry is
// finite again what waited enters.
TEST_F(Layout, NonFiniteGeometryStaysOutOfTheEngine) {
    struct Unbounded : UIView {
        // Reports an infinite width, which the engine has to keep out.
        CGSize intrinsicContentSize() const override { return CGSizeMake(INFINITY, 10); }
    };
    // Plain locals that the lambdas capture by reference.
    const double nan = NAN, inf = INFINITY;
    struct Case {
        const char* name;
        // Builds the views and constraints under `root`; gives the view to check and how to mend it.
        std::function<std::pair<UIViewPtr, std::function<void()>>(Layout&)> build;
    };
    const Case cases[] = {
        {"a translating view not at a number",
         [&](Layout& t) {
             // An x of NaN makes fixed's right edge NaN. a's left depends on it and cannot be
             // solved until the mend.
             auto fixed = std::make_shared<UIView>(CGRectMake(nan, 10, 30, 30));
             t.root->addSubview(fixed);
             auto a = t.sub();
             t.root->addConstraint(make(a, NSLayoutAttributeLeft, fixed, NSLayoutAttributeRight, 5));
             // The mend gives fixed a finite frame, so a's left becomes 10 + 30 + 5 = 45.
             return std::make_pair(a, std::function<void()>([fixed] { fixed->setFrame(CGRectMake(10, 10, 30, 30)); }));
         }},
        {"a translating view that becomes infinite",
         [&](Layout& t) {
             auto fixed = std::make_shared<UIView>(CGRectMake(10, 10, 30, 30));
             t.root->addSubview(fixed);
             auto a = t.sub();
             t.root->addConstraint(make(a, NSLayoutAttributeLeft, fixed, NSLayoutAttributeRight, 5));
             t.root->layoutIfNeeded();
             // The first pass placed a at 45. The infinite x arrives afterwards, so the checked
             // pass has to cope with a change and not only a bad start.
             fixed->setFrame(CGRectMake(inf, 10, 30, 30));
             return std::make_pair(a, std::function<void()>([fixed] { fixed->setFrame(CGRectMake(10, 10, 30, 30)); }));
         }},
        {"a scrolled view between at no number",
         [&](Layout& t) {
             auto content = std::make_shared<UIView>(CGRectMake(0, 0, 375, 80));
             t.root->addSubview(content);
             // The NaN bounds origin sits between root and a, so root's left + 45 has no number in
             // content's space.
             content->setBounds(CGRectMake(nan, 0, 375, 80));
             auto a = t.sub(CGRectZero, content);
             t.root->addConstraint(make(a, NSLayoutAttributeLeft, t.root, NSLayoutAttributeLeft, 45));
             return std::make_pair(a, std::function<void()>([content] { content->setBounds(CGRectMake(0, 0, 375, 80)); }));
         }},
        {"a constrained view starting at no number",
         [&](Layout& t) {
             // a starts with no numbers at all, but every attribute is constrained, so nothing
             // needs mending.
             auto a = t.sub(CGRectMake(nan, nan, inf, nan));
             t.root->addConstraint(make(a, NSLayoutAttributeLeft, t.root, NSLayoutAttributeLeft, 45));
             return std::make_pair(a, std::function<void()>([] {}));
         }},
        {"an infinite intrinsic size",
         [&](Layout& t) {
             // The required width of 20 added below decides the width, and the infinite intrinsic
             // width stays out.
             auto a = std::make_shared<Unbounded>();
             a->setTranslatesAutoresizingMaskIntoConstraints(false);
             t.root->addSubview(a);
             t.root->addConstraint(make(a, NSLayoutAttributeLeft, t.root, NSLayoutAttributeLeft, 45));
             return std::make_pair(UIViewPtr(a), std::function<void()>([] {}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root per case keeps views from earlier cases out of the solve. build gets *this,
        // so t.root and t.sub() use this root too.
        root = std::make_shared<UIView>(CGRectMake(0, 0, 375, 80));
        auto [a, mend] = c.build(*this);
        // Every case gets the same top, width and height, so only a's x waits on the mend.
        root->addConstraints({make(a, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 7),
                              size(a, NSLayoutAttributeWidth, 20), size(a, NSLayoutAttributeHeight, 20)});
        // Another view, laid out as if nothing were wrong.
        auto b = sub();
        root->addConstraints({make(b, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 1),
                              make(b, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 2), size(b, NSLayoutAttributeWidth, 3),
                              size(b, NSLayoutAttributeHeight, 4)});
        // A throw is reported with its message, and the expectations after it still run.
        try {
            root->layoutIfNeeded();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the layout pass threw: " << e.what();
        }
        EXPECT_EQ(b->frame(), CGRectMake(1, 2, 3, 4));
        // The top and height do not depend on the broken input, so the first pass already solves
        // them.
        EXPECT_EQ(a->frame().origin.y, 7);
        EXPECT_EQ(a->frame().size.height, 20);
        mend();
        EXPECT_NO_THROW(root->layoutIfNeeded());
        // Every case ends at x 45: from the mend for the first three, and at once for the last
        // two.
        EXPECT_EQ(a->frame(), CGRectMake(45, 7, 20, 20));
    }
}

// Numbers far beyond any layout (the largest double as a "no limit", a huge multiplier, a view
// placed absurdly far) are taken at the engine's largest size: the solver neither throws nor
// goes round for ever, and the other views are laid out.
TEST_F(Layout, TheLargestNumbersAreTakenAtTheEnginesLargest) {
    const double largest = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        std::function<void(Layout&, const UIViewPtr& a)> build;
        // NaN skips the width check, but every case here expects 50.
        double width;  // a's width afterwards, or NaN: anything
    };
    const Case cases[] = {
        {"at most the largest double",
         [&](Layout& t, const UIViewPtr& a) {
             // Any finite width satisfies ≤ the largest double, so the 750 wish of 50 is free to
             // hold.
             t.root->addConstraint(size(a, NSLayoutAttributeWidth, largest, NSLayoutRelationLessThanOrEqual));
         },
         50},
        {"at least minus the largest double",
         [&](Layout& t, const UIViewPtr& a) {
             t.root->addConstraint(size(a, NSLayoutAttributeWidth, -largest, NSLayoutRelationGreaterThanOrEqual));
         },
         50},
        {"a view placed the largest double away",
         [&](Layout& t, const UIViewPtr& a) {
             // Both x and width are the largest double, and a only has to stay left of far's right
             // edge.
             auto far = std::make_shared<UIView>(CGRectMake(largest, 0, largest, 10));
             t.root->addSubview(far);
             t.root->addConstraint(make(a, NSLayoutAttributeLeft, far, NSLayoutAttributeRight, 0, 1,
                                        NSLayoutRelationLessThanOrEqual));
         },
         50},
        {"a huge multiplier of a huge width",
         [&](Layout& t, const UIViewPtr& a) {
             // far's right edge is 1e150, and 1e150 × 1e300 is beyond what a double can hold.
             auto far = std::make_shared<UIView>(CGRectMake(0, 0, 1e150, 10));
             t.root->addSubview(far);
             t.root->addConstraint(make(a, NSLayoutAttributeLeft, far, NSLayoutAttributeRight, -1e150, 1e300,
                                        NSLayoutRelationGreaterThanOrEqual));
         },
         50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root = std::make_shared<UIView>(CGRectMake(0, 0, 375, 80));
        auto a = sub();
        // The 750 wish would lose to any required constraint that pinned the width, so a width of
        // 50 afterwards shows the extreme constraint did not move it.
        auto wish = size(a, NSLayoutAttributeWidth, 50);
        wish->setPriority(750);
        root->addConstraints({make(a, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 7),
                              size(a, NSLayoutAttributeHeight, 20), wish});
        auto b = sub();
        root->addConstraints({make(b, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 1),
                              make(b, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 2), size(b, NSLayoutAttributeWidth, 3),
                              size(b, NSLayoutAttributeHeight, 4)});
        try {
            c.build(*this, a);
            root->layoutIfNeeded();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw: " << e.what();
        }
        EXPECT_EQ(b->frame(), CGRectMake(1, 2, 3, 4));
        EXPECT_EQ(a->frame().origin.y, 7);
        // a's x is not checked, because the extreme constraints may place it anywhere.
        if (!std::isnan(c.width)) EXPECT_EQ(a->frame().size.width, c.width);
    }
}

TEST_F(Layout, RemovingAViewDropsConstraintsReachingOut) {
    auto box = sub();
    auto inner = sub(CGRectZero, box);
    auto out = make(inner, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 3);
    auto within = make(inner, NSLayoutAttributeTop, box, NSLayoutAttributeTop, 4);
    auto other = make(box, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 7);
    // out and other both involve root, so they go on root; within involves only box and inner.
    root->addConstraints({out, other});
    box->addConstraint(within);
    root->layoutIfNeeded();
    // Removing box cuts its tree off from root. The constraints that reach root stop being active,
    // while within stays.
    box->removeFromSuperview();
    EXPECT_FALSE(out->isActive());
    EXPECT_FALSE(other->isActive());
    EXPECT_TRUE(within->isActive());
    // box now heads its own tree, and its own pass places inner at the top offset of 4.
    box->layoutIfNeeded();
    EXPECT_EQ(inner->frame().origin.y, 4);
    // Dying views leave nothing behind in the engine.
    std::weak_ptr<UIView> gone = inner;
    inner->removeFromSuperview();
    // reset drops the test's last strong reference. Expiry shows that neither the engine nor any
    // constraint still holds the view.
    inner.reset();
    EXPECT_TRUE(gone.expired());
}

TEST_F(Layout, NoCommonAncestorDoesNothing) {
    LogCapture log;
    auto w1 = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 100));
    auto w2 = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 100));
    // a and b sit under different windows, so no view contains both.
    auto a = std::make_shared<UIView>(), b = std::make_shared<UIView>();
    w1->addSubview(a);
    w2->addSubview(b);
    auto c = make(a, NSLayoutAttributeLeft, b, NSLayoutAttributeLeft, 0);
    // setActive finds no view to install on. It logs once, and the constraint stays inactive.
    c->setActive(true);
    EXPECT_FALSE(c->isActive());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("no common ancestor"), std::string::npos);
    // Held by a view that does not contain both items: listed, waiting, harmless.
    a->addConstraint(c);
    // The layout pass must run with this constraint installed without throwing.
    w1->layoutIfNeeded();
    EXPECT_TRUE(c->isActive());
}

TEST_F(Layout, UpdateConstraintsRunsBeforeTheSolve) {
    struct Updating : UIView {
        std::function<void()> hook;
        int calls = 0;
        // Counts each call and runs the hook, then calls the base at the end.
        void updateConstraints() override {
            ++calls;
            if (hook) hook();
            UIView::updateConstraints();
        }
    };
    auto view = std::make_shared<Updating>();
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(view);
    root->addConstraints({make(view, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 0),
                          make(view, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 0)});
    // The hook adds a width of 33 from inside updateConstraints. The test expects it to take
    // effect in the same pass that called the hook.
    view->hook = [&] { view->addConstraint(size(view, NSLayoutAttributeWidth, 33)); };
    view->setNeedsUpdateConstraints();
    EXPECT_TRUE(view->needsUpdateConstraints());
    root->layoutIfNeeded();
    // One call per flagged pass; the frame already shows the width the hook added.
    EXPECT_EQ(view->calls, 1);
    EXPECT_FALSE(view->needsUpdateConstraints());
    EXPECT_EQ(view->frame().size.width, 33);
    root->layoutIfNeeded();
    // The flag was cleared by the first pass, so a second layoutIfNeeded does not call
    // updateConstraints again.
    EXPECT_EQ(view->calls, 1);
}

namespace {

// A view whose layoutSubviews runs what the test gives it, and counts.
struct Manual : UIView {
    using UIView::UIView;
    // Receives the view itself, so the test can read its bounds.
    std::function<void(UIView&)> place;
    int layouts = 0;
    // The base layoutSubviews is not called, so any placement here happens through `place`, and
    // `layouts` counts how often the pass reaches this view.
    void layoutSubviews() override {
        ++layouts;
        if (place) place(*this);
    }
};

// The same text as the multi-line label test above, long enough to wrap at the widths used here.
const char* kLongText = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";

// Unlimited lines and a fixed font, so heights measured in different places come out the same.
std::shared_ptr<UILabel> wrappingLabel() {
    auto label = std::make_shared<UILabel>();
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setNumberOfLines(0);
    label->setFont(UIFont::systemFontOfSize(12));
    label->setText(kLongText);
    return label;
}

// Measures at the given width with a zero height and rounds up to whole points, which is how the
// tests expect frames to come out after a pass.
double heightAt(const UILabel& label, double width) { return std::ceil(label.sizeThatFits(CGSizeMake(width, 0)).height); }

// A subview of `parent` placed by constraints alone.
UIViewPtr constrainedSubview(const UIViewPtr& parent) {
    auto view = std::make_shared<UIView>();
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    parent->addSubview(view);
    return view;
}

}  // namespace

// Frames that a superview's layoutSubviews sets during the pass are solved again before the views
// that follow them are laid out: one layoutIfNeeded gives the final frames, and a second pass
// changes nothing.
TEST(LayoutPass, FramesSetDuringThePassSettleInOnePass) {
    // Each case sets root->place and returns the frames expected after a single pass.
    struct Case {
        const char* name;
        // Builds under the 375 × 200 root; answers the views to check and their final frames.
        std::function<std::vector<std::pair<UIViewPtr, CGRect>>(const std::shared_ptr<Manual>& root)> build;
    };
    const Case cases[] = {
        {"a child sized by its superview places its subviews by constraints",
         [](const std::shared_ptr<Manual>& root) {
             // child keeps translation on, so whatever frame `place` gives it is held by the
             // engine.
             auto child = std::make_shared<UIView>(CGRectMake(0, 0, 100, 20));
             root->addSubview(child);
             auto inner = constrainedSubview(child);
             child->addConstraints({make(inner, NSLayoutAttributeLeft, child, NSLayoutAttributeLeft, 10),
                                    make(inner, NSLayoutAttributeRight, child, NSLayoutAttributeRight, -10),
                                    make(inner, NSLayoutAttributeTop, child, NSLayoutAttributeTop, 5),
                                    make(inner, NSLayoutAttributeHeight, child, NSLayoutAttributeHeight, -10)});
             // child becomes 375 × 80, so inner is 375 − 10 − 10 = 355 wide and 80 − 10 = 70 tall,
             // at (10, 5).
             root->place = [child](UIView& self) { child->setFrame(CGRectMake(0, 0, self.bounds().size.width, 80)); };
             return std::vector<std::pair<UIViewPtr, CGRect>>{{child, CGRectMake(0, 0, 375, 80)},
                                                              {inner, CGRectMake(10, 5, 355, 70)}};
         }},
        {"a wrapping label is measured at the width its superview was given",
         [](const std::shared_ptr<Manual>& root) {
             auto child = std::make_shared<UIView>(CGRectMake(0, 0, 100, 20));
             root->addSubview(child);
             auto label = wrappingLabel();
             child->addSubview(label);
             auto below = constrainedSubview(child);
             child->addConstraints({make(label, NSLayoutAttributeLeft, child, NSLayoutAttributeLeft, 10),
                                    make(label, NSLayoutAttributeRight, child, NSLayoutAttributeRight, -10),
                                    make(label, NSLayoutAttributeTop, child, NSLayoutAttributeTop, 0),
                                    make(below, NSLayoutAttributeTop, label, NSLayoutAttributeBottom, 4),
                                    make(below, NSLayoutAttributeLeft, child, NSLayoutAttributeLeft, 0),
                                    size(below, NSLayoutAttributeWidth, 10), size(below, NSLayoutAttributeHeight, 10)});
             // child becomes 160 wide, so the label between 10 and −10 is 140 wide.
             root->place = [child](UIView&) { child->setFrame(CGRectMake(0, 0, 160, 150)); };
             const double h = heightAt(*label, 140);
             // Guards against a text whose height would not change between the start width and the
             // final one.
             EXPECT_GT(h, heightAt(*label, 355)) << "the width matters";
             // below's top is the label's bottom h plus 4.
             return std::vector<std::pair<UIViewPtr, CGRect>>{{label, CGRectMake(10, 0, 140, h)},
                                                              {below, CGRectMake(0, h + 4, 10, 10)}};
         }},
        {"a sibling follows a sibling its superview moved",
         [](const std::shared_ptr<Manual>& root) {
             auto moved = std::make_shared<UIView>(CGRectMake(0, 0, 50, 20));
             root->addSubview(moved);
             auto follower = constrainedSubview(root);
             root->addConstraints({make(follower, NSLayoutAttributeLeft, moved, NSLayoutAttributeRight, 5),
                                   make(follower, NSLayoutAttributeTop, moved, NSLayoutAttributeTop, 0),
                                   size(follower, NSLayoutAttributeWidth, 30), size(follower, NSLayoutAttributeHeight, 30)});
             // moved's right edge becomes 200 + 50 = 250, so follower's left is 255 and its top is
             // 40.
             root->place = [moved](UIView&) { moved->setFrame(CGRectMake(200, 40, 50, 20)); };
             return std::vector<std::pair<UIViewPtr, CGRect>>{{follower, CGRectMake(255, 40, 30, 30)}};
         }},
        {"a view deep down follows a view its superview's layout only moved",
         [](const std::shared_ptr<Manual>& root) {
             // The anchor moves without changing size; the follower sits two levels down in a
             // branch whose frames stay the same, so only the engine can tell it moved.
             auto anchor = std::make_shared<UIView>(CGRectMake(0, 0, 40, 40));
             root->addSubview(anchor);
             auto branch = std::make_shared<UIView>(CGRectMake(0, 100, 375, 100));
             root->addSubview(branch);
             auto middle = std::make_shared<UIView>(CGRectMake(0, 0, 375, 100));
             branch->addSubview(middle);
             auto follower = constrainedSubview(middle);
             // The constraints reach anchor, branch and follower, and root is the closest view
             // containing all three.
             root->addConstraints({make(follower, NSLayoutAttributeLeft, anchor, NSLayoutAttributeLeft, 0),
                                   make(follower, NSLayoutAttributeTop, branch, NSLayoutAttributeTop, 0),
                                   size(follower, NSLayoutAttributeWidth, 10), size(follower, NSLayoutAttributeHeight, 10)});
             // follower's x follows anchor to 120. branch sits at y 100 in root, and middle at 0
             // within branch, so branch's top is y 0 in middle's space.
             root->place = [anchor](UIView&) { anchor->setFrame(CGRectMake(120, 0, 40, 40)); };
             return std::vector<std::pair<UIViewPtr, CGRect>>{{follower, CGRectMake(120, 0, 10, 10)}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A Manual root, still translating its 375 × 200 frame.
        auto root = std::make_shared<Manual>(CGRectMake(0, 0, 375, 200));
        auto expected = c.build(root);
        root->layoutIfNeeded();
        for (const auto& [view, frame] : expected) EXPECT_EQ(view->frame(), frame);
        // The solve that follows `place` does not run root's layoutSubviews a second time.
        EXPECT_EQ(root->layouts, 1);
        // A second forced pass has to land on the same frames.
        root->setNeedsLayout();
        root->layoutIfNeeded();
        for (const auto& [view, frame] : expected) EXPECT_EQ(view->frame(), frame) << "after a second pass";
    }
}

// A cell with a disclosure indicator (its layoutSubviews narrows the content view) that builds
// its constrained subviews when it is made, as the app's cells do.
struct ConstrainedCell : UITableViewCell {
    ConstrainedCell() : UITableViewCell(UITableViewCellStyleDefault, "cell") {
        // The disclosure accessory is what narrows the content view in the cell's layoutSubviews.
        setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
        const UIViewPtr& content = contentView();
        auto label = wrappingLabel();
        // The tag lets the delegate find the label from the cell it is handed.
        label->setTag(7);
        content->addSubview(label);
        // No height or bottom is set, so the label's wrapped height decides its height. Its width
        // is the content width minus 60 + 60.
        content->addConstraints({make(label, NSLayoutAttributeLeft, content, NSLayoutAttributeLeft, 60),
                                 make(label, NSLayoutAttributeRight, content, NSLayoutAttributeRight, -60),
                                 make(label, NSLayoutAttributeTop, content, NSLayoutAttributeTop, 0)});
    }
};

// A table sizes each cell and lays it out before the delegate hears it will be shown: the
// delegate sees the cell's final subview frames.
TEST(LayoutPass, ATablesDelegateSeesTheCellsFinalFrames) {
    // One object serves as both data source and delegate, and `seen` collects what the delegate is
    // shown.
    struct Cells : UITableViewDataSource, UITableViewDelegate {
        std::vector<CGRect> seen;
        int64_t tableViewNumberOfRowsInSection(UITableView&, int64_t) override { return 2; }
        UITableViewCellPtr tableViewCellForRowAtIndexPath(UITableView&, NSIndexPath) override {
            // Each row gets a new cell, which builds its constraints in its constructor.
            return std::make_shared<ConstrainedCell>();
        }
        // The row height is fixed at 120, and the label's height is not tied to it.
        double tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override { return 120; }
        void tableViewWillDisplayCell(UITableView&, UITableViewCell& cell, NSIndexPath) override {
            // Records the label's frame at the moment the cell is about to be shown.
            seen.push_back(cell.contentView()->viewWithTag(7)->frame());
        }
    };
    auto cells = std::make_shared<Cells>();
    auto table = std::make_shared<UITableView>(CGRectMake(0, 0, 375, 600));
    table->setDataSource(cells);
    table->setDelegate(cells);
    table->reloadData();
    table->layoutIfNeeded();
    ASSERT_EQ(cells->seen.size(), 2u);
    // The table's 375, less the accessory's width, less the label's 60 + 60 margins.
    const double width = 375 - UITableViewCell::kAccessoryWidth - 120;
    // A fresh label measured at that width gives the expected height.
    const double h = heightAt(*wrappingLabel(), width);
    for (const CGRect& frame : cells->seen) EXPECT_EQ(frame, CGRectMake(60, 0, width, h));
}

TEST(LayoutGuides, SafeAreaPinnedViewOnTwoScreens) {
    struct Case {
        const char* screen;
        CGRect expected;
    };
    // Expected frames: 812 − 44 − 34 = 734 tall from y 44 on the first screen, and 667 − 20 = 647
    // tall from y 20 on the second.
    const Case cases[] = {
        {"375x812@3", CGRectMake(0, 44, 375, 812 - 44 - 34)},
        {"375x667@2", CGRectMake(0, 20, 375, 647)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        // This sets global screen state, which the reset after the loop clears. The loop holds
        // only EXPECTs, so the reset always runs.
        UIScreen::setMainScreenSpecForTesting(c.screen);
        // The window is made after the spec is set, so it takes that screen's bounds.
        auto window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
        auto controller = std::make_shared<UIViewController>();
        window->addSubview(controller->view());
        // The controller's view fills the window, so its safe area matches the screen's insets.
        controller->view()->setFrame(window->bounds());
        auto v = std::make_shared<UIView>();
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        auto root = controller->view();
        root->addSubview(v);
        auto guide = root->safeAreaLayoutGuide();
        // activateConstraints picks the install view for each constraint, as setActive does.
        NSLayoutConstraint::activateConstraints(
            {make(v, NSLayoutAttributeTop, guide, NSLayoutAttributeTop, 0),
             make(v, NSLayoutAttributeBottom, guide, NSLayoutAttributeBottom, 0),
             make(v, NSLayoutAttributeLeft, guide, NSLayoutAttributeLeft, 0),
             make(v, NSLayoutAttributeRight, guide, NSLayoutAttributeRight, 0)});
        window->layoutIfNeeded();
        EXPECT_EQ(v->frame(), c.expected);
        // The controller's guides give the same edges.
        auto w = std::make_shared<UIView>();
        w->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(w);
        // w spans from the top guide's bottom to the bottom guide's top, and takes its width from
        // root.
        NSLayoutConstraint::activateConstraints(
            {make(w, NSLayoutAttributeTop, controller->topLayoutGuide(), NSLayoutAttributeBottom, 0),
             make(w, NSLayoutAttributeBottom, controller->bottomLayoutGuide(), NSLayoutAttributeTop, 0),
             make(w, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 0),
             make(w, NSLayoutAttributeWidth, root, NSLayoutAttributeWidth, 0)});
        window->layoutIfNeeded();
        EXPECT_EQ(w->frame(), c.expected);
    }
    UIScreen::setMainScreenSpecForTesting(std::nullopt);
}
