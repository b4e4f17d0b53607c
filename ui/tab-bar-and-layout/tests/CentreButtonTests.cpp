// The centre button: registration into the tab registry, its layout among
// four tabs, the multiplier of a taller button, a tap above the bar, the
// centre child inserted once, the registration edges, and a button that stays
// out of a bar of another context.

#include "TabBarTestSupport.h"

#include <ui_tab_bar_and_layout/TBControlExtension.h>
#include <ui_tab_bar_and_layout/TBControllerLookup.h>
#include <ui_tab_bar_and_layout/TBPlusButton.h>
#include <ui_tab_bar_and_layout/TBViewControllerExtension.h>

#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCDeclare.h>
#include <platform_uikit/UITouchInjection.h>

using namespace tab_test;

namespace {

// What the test's centre-button classes answer; set per test.
struct PlusAnswers {
    double width = 80, height = 49;
    std::optional<uint64_t> index = 2;
    UIViewControllerPtr child;
    std::optional<std::string> context;
};
PlusAnswers& answers() {
    static PlusAnswers a;
    return a;
}

class CentreButton : public TBPlusButton {
    NS_CLASS(CentreButton, TBPlusButton)
    NS_PROTOCOLS("TBPlusButtonSubclassing")
};

// Answers everything but the index.
class CentreButtonWithoutIndex : public TBPlusButton {
    NS_CLASS(CentreButtonWithoutIndex, TBPlusButton)
    NS_PROTOCOLS("TBPlusButtonSubclassing")
};

// Does not adopt the protocol.
class PlainButton : public TBPlusButton {
    NS_CLASS(PlainButton, TBPlusButton)
};

Value makeButton(ObjCClass& cls) {
    auto button = std::static_pointer_cast<UIButton>(cls.createInstance());
    button->setFrame(CGRectMake(0, 0, answers().width, answers().height));
    return Value(button);
}

NS_CLASS_LOAD(CentreButton) {
    cls.addClassOperation("plusButton", [](ObjCClass& c, const Value::Array&) { return makeButton(c); });
    cls.addClassOperation("indexOfPlusButtonInTabBar",
                          [](ObjCClass&, const Value::Array&) { return Value(answers().index.value_or(0)); });
    cls.addClassOperation("plusChildViewController", [](ObjCClass&, const Value::Array&) { return Value(answers().child); });
}

NS_CLASS_LOAD(CentreButtonWithoutIndex) {
    cls.addClassOperation("plusButton", [](ObjCClass& c, const Value::Array&) { return makeButton(c); });
    cls.addClassOperation("plusChildViewController", [](ObjCClass&, const Value::Array&) { return Value(answers().child); });
    cls.addClassOperation("tabBarContext", [](ObjCClass&, const Value::Array&) { return Value(answers().context.value_or("")); });
}

// A plain button that belongs to the controller whose context is "other".
class ElsewhereButton : public TBPlusButton {
    NS_CLASS(ElsewhereButton, TBPlusButton)
    NS_PROTOCOLS("TBPlusButtonSubclassing")
};

NS_CLASS_LOAD(ElsewhereButton) {
    cls.addClassOperation("plusButton", [](ObjCClass& c, const Value::Array&) { return makeButton(c); });
    cls.addClassOperation("tabBarContext", [](ObjCClass&, const Value::Array&) { return Value("other"); });
}

NS_CLASS_LOAD(PlainButton) {
    cls.addClassOperation("plusButton", [](ObjCClass& c, const Value::Array&) { return makeButton(c); });
}

// Places itself: a fraction of the bar height plus a constant that depends on the
// height; its older multiplier must be passed over.
class PlacedButton : public TBPlusButton {
    NS_CLASS(PlacedButton, TBPlusButton)
    NS_PROTOCOLS("TBPlusButtonSubclassing")
};

NS_CLASS_LOAD(PlacedButton) {
    cls.addClassOperation("plusButton", [](ObjCClass& c, const Value::Array&) { return makeButton(c); });
    cls.addClassOperation("multiplierOfTabBarHeight:", [](ObjCClass&, const Value::Array&) { return Value(0.3); });
    cls.addClassOperation("constantOfPlusButtonCenterYOffsetForTabBarHeight:",
                          [](ObjCClass&, const Value::Array& a) { return Value(-a.at(0).doubleValue() / 10); });
    cls.addClassOperation("multiplerInCenterY", [](ObjCClass&, const Value::Array&) { return Value(0.9); });
}

// Answers only the older multiplier.
class OlderPlacedButton : public TBPlusButton {
    NS_CLASS(OlderPlacedButton, TBPlusButton)
    NS_PROTOCOLS("TBPlusButtonSubclassing")
};

NS_CLASS_LOAD(OlderPlacedButton) {
    cls.addClassOperation("plusButton", [](ObjCClass& c, const Value::Array&) { return makeButton(c); });
    cls.addClassOperation("multiplerInCenterY", [](ObjCClass&, const Value::Array&) { return Value(0.25); });
}

// A centre child whose class may refuse the selection; the button it makes carries the app's
// own tap action, aimed at the button itself.
int& appTaps() {
    static int taps = 0;
    return taps;
}
bool& selectsChild() {
    static bool yes = true;
    return yes;
}

class ChoosyButton : public TBPlusButton {
    NS_CLASS(ChoosyButton, TBPlusButton)
    NS_PROTOCOLS("TBPlusButtonSubclassing")
};

NS_CLASS_LOAD(ChoosyButton) {
    cls.addClassOperation("plusButton", [](ObjCClass& c, const Value::Array&) {
        Value made = makeButton(c);
        auto button = made.objectAs<UIButton>();
        button->addTarget(button, "publish:", [](UIControl&, UIEvent*) { ++appTaps(); }, UIControlEventTouchUpInside);
        return made;
    });
    cls.addClassOperation("indexOfPlusButtonInTabBar", [](ObjCClass&, const Value::Array&) { return Value(uint64_t{2}); });
    cls.addClassOperation("plusChildViewController", [](ObjCClass&, const Value::Array&) { return Value(answers().child); });
    cls.addClassOperation("shouldSelectPlusChildViewController",
                          [](ObjCClass&, const Value::Array&) { return Value(selectsChild()); });
}

class CentreButtonTest : public TabBarTest {
protected:
    void SetUp() override {
        TabBarTest::SetUp();
        answers() = PlusAnswers{};
    }
    void TearDown() override {
        answers() = PlusAnswers{};
        TabBarTest::TearDown();
    }
    std::shared_ptr<TBTabBarController> fourTabs() {
        Value::Array attrs, children;
        for (const char* t : {"A", "B", "C", "D"}) {
            attrs.push_back(Value(attributes(t, "home", "home")));
            children.push_back(Value(std::make_shared<UIViewController>()));
        }
        tabs = TBTabBarController::tabBarControllerWithViewControllers(Value(children), attrs);
        return tabs;
    }
};

TEST_F(CentreButtonTest, FourTabsAroundAnEightyPointButtonAtIndexTwo) {
    TBPlusButton::registerPlusButton(CentreButton::classObject());
    EXPECT_TRUE(TBTabBarController::havePlusButton());
    EXPECT_DOUBLE_EQ(TBRegistry().plusButtonWidth, 80);
    fourTabs();
    EXPECT_EQ(TBTabBarController::allItemsInTabBarCount(), 5u);
    show(tabs);
    auto bar = tabs->tbTabBar();
    ASSERT_TRUE(bar->hasAddPlusButton());
    ASSERT_TRUE(bar->plusButton());
    EXPECT_DOUBLE_EQ(TBRegistry().tabItemWidth, 73.75);
    const auto& buttons = bar->tabBarButtonArray();
    ASSERT_EQ(buttons.size(), 4u);
    const double xs[] = {0, 73.75, 227.5, 301.25};
    const int64_t visible[] = {0, 1, 3, 4};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(buttons[i]->frame().origin.x, xs[i]);
        EXPECT_DOUBLE_EQ(buttons[i]->frame().size.width, 73.75);
        EXPECT_EQ(tb_tabBarItemVisibleIndex(*buttons[i]), visible[i]);
    }
    auto plus = bar->plusButton();
    EXPECT_DOUBLE_EQ(plus->frame().origin.x, 147.5);
    EXPECT_EQ(tb_tabBarItemVisibleIndex(*plus), 2);
    EXPECT_EQ(bar->tb_visibleControls().size(), 5u);
    // Without a centre child the button is no tab of its own.
    EXPECT_EQ(bar->tb_subTabBarButtons().size(), 4u);
    EXPECT_EQ(bar->tb_subTabBarButtonsWithoutPlusButton().size(), 4u);
}

TEST_F(CentreButtonTest, ATallerButtonSitsOnTheBarsBottomAndCatchesATapAboveTheBar) {
    UIScreen::setMainScreenSpecForTesting("375x667@2");  // a 49-point bar
    answers().height = 69;
    answers().child = std::make_shared<UIViewController>();
    TBPlusButton::registerPlusButton(CentreButton::classObject());
    fourTabs();
    show(tabs);
    auto bar = tabs->tbTabBar();
    const double h = bar->bounds().size.height;
    EXPECT_DOUBLE_EQ(bar->multiplierOfTabBarHeight(h), (h * 0.5 - (69 - h) * 0.5) / h);
    auto plus = bar->plusButton();
    ASSERT_TRUE(plus);
    EXPECT_DOUBLE_EQ(plus->frame().origin.y + plus->frame().size.height, h);
    // The centre child joined once, at the button's index, and the attributes were read without a gap.
    ASSERT_EQ(tabs->viewControllers().size(), 5u);
    EXPECT_EQ(tabs->viewControllers()[2], answers().child);
    EXPECT_TRUE(tb_plusViewControllerEverAdded(*answers().child));
    EXPECT_EQ(tabs->viewControllers()[3]->tabBarItem()->title(), "C");
    // A point 10 points above the bar, inside the button, reaches it and selects the centre child.
    const CGPoint above = bar->convertPointToView(CGPointMake(187.5, -10), nullptr);
    auto touch = UITouchInjection::touchDown(above, window.get());
    UITouchInjection::touchUp(touch, above);
    EXPECT_EQ(tabs->selectedIndex(), 2);
    EXPECT_TRUE(plus->isSelected());
}

TEST_F(CentreButtonTest, RegistrationEdges) {
    // Without the protocol nothing is registered.
    TBPlusButton::registerPlusButton(PlainButton::classObject());
    EXPECT_FALSE(TBTabBarController::havePlusButton());

    // A centre child with an empty context keeps its context unset; no index raises.
    answers().child = std::make_shared<UIViewController>();
    answers().context = "";
    try {
        TBPlusButton::registerPlusButton(CentreButtonWithoutIndex::classObject());
        FAIL() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), "TBTabBarController");
        EXPECT_NE(e.reason().find("you must realizse `+indexOfPlusButtonInTabBar`"), std::string::npos);
    }
    EXPECT_TRUE(TBRegistry().plusButton);
    EXPECT_DOUBLE_EQ(TBRegistry().plusButtonWidth, 80);
    EXPECT_EQ(TBRegistry().plusChildController, answers().child);
    EXPECT_FALSE(tb_context(*answers().child));

    // Removing keeps width and index.
    TBRegistry().plusButtonIndex = 3;
    TBPlusButton::removePlusButton();
    EXPECT_FALSE(TBTabBarController::havePlusButton());
    EXPECT_FALSE(TBRegistry().plusChildController);
    EXPECT_DOUBLE_EQ(TBRegistry().plusButtonWidth, 80);
    EXPECT_EQ(TBRegistry().plusButtonIndex, 3u);
}

TEST_F(CentreButtonTest, AnOddCountWithoutAnIndexRaisesFromLayout) {
    TBPlusButton::registerPlusButton(PlainButton::classObject());
    // Registered by hand: the plain class answers no index.
    TBRegistry().plusButton = makeButton(PlainButton::classObject()).objectAs<UIButton>();
    TBRegistry().plusButtonWidth = 80;
    Value::Array attrs, children;
    for (const char* t : {"A", "B", "C"}) {
        attrs.push_back(Value(attributes(t, "home", "home")));
        children.push_back(Value(std::make_shared<UIViewController>()));
    }
    tabs = TBTabBarController::tabBarControllerWithViewControllers(Value(children), attrs);
    window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
    window->setRootViewController(tabs);
    try {
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
        FAIL() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), "TBTabBarController");
        EXPECT_NE(e.reason().find("If the count of TBTabbarControllers is odd"), std::string::npos);
    }
}

// A centre button joins only the bar whose controller has its context; there it
// catches a tap above the bar unless the bar clips to its bounds.
TEST_F(CentreButtonTest, TheButtonJoinsOnlyTheBarOfItsContext) {
    answers().height = 100;  // taller than the bar: it sticks out above
    TBRegistry().plusButtonIndex = 7;
    TBPlusButton::registerPlusButton(ElsewhereButton::classObject());
    ASSERT_TRUE(TBTabBarController::havePlusButton());
    // A plain button: its targets stay as they were and no index is read yet.
    EXPECT_TRUE(TBRegistry().plusButton->allTargets().empty());
    EXPECT_EQ(TBRegistry().plusButtonIndex, 7u);
    fourTabs();  // context "TBTabBarController"
    show(tabs);
    auto bar = tabs->tbTabBar();
    EXPECT_FALSE(bar->hasAddPlusButton());
    EXPECT_FALSE(bar->plusButton());
    EXPECT_FALSE(TBRegistry().plusButton->superview());
    EXPECT_EQ(bar->tb_visibleControls().size(), 4u);
    // The platform's layout stays: four equal tabs.
    const auto& buttons = bar->tabBarButtonArray();
    ASSERT_EQ(buttons.size(), 4u);
    EXPECT_DOUBLE_EQ(buttons[1]->frame().origin.x, 375.0 / 4);

    Value::Array attrs, children;
    for (const char* t : {"A", "B", "C", "D"}) {
        attrs.push_back(Value(attributes(t, "home", "home")));
        children.push_back(Value(std::make_shared<UIViewController>()));
    }
    auto other = TBTabBarController::tabBarControllerWithViewControllers(Value(children), attrs, {}, {}, "other");
    window->setHidden(true);
    show(other);
    auto otherBar = other->tbTabBar();
    ASSERT_TRUE(otherBar->hasAddPlusButton());
    auto plus = otherBar->plusButton();
    ASSERT_EQ(plus, TBRegistry().plusButton);
    EXPECT_EQ(tb_tabBarController(*plus), other);
    const CGPoint above = CGPointMake(187.5, -5);
    ASSERT_TRUE(CGRectContainsPoint(plus->frame(), above));
    EXPECT_EQ(otherBar->hitTest(above, nullptr), plus);
    otherBar->setClipsToBounds(true);
    EXPECT_NE(otherBar->hitTest(above, nullptr), plus);
    // Inside the bar a hidden tab is passed over.
    auto tab = otherBar->tabBarButtonArray()[0];
    const CGPoint inTab = CGPointMake(CGRectGetMidX(tab->frame()), CGRectGetMidY(tab->frame()));
    EXPECT_EQ(otherBar->hitTest(inTab, nullptr), tab);
    tab->setHidden(true);
    EXPECT_NE(otherBar->hitTest(inTab, nullptr), tab);
}

// Only the first list gets the centre child: a second list leaves it out for
// good (it stays marked as added once), and its button then acts as a plain one.
TEST_F(CentreButtonTest, ASecondListOfChildrenLeavesTheCentreChildOut) {
    answers().child = std::make_shared<UIViewController>();
    TBPlusButton::registerPlusButton(CentreButton::classObject());
    fourTabs();
    ASSERT_EQ(tabs->viewControllers().size(), 5u);
    auto plus = std::static_pointer_cast<UIControl>(TBRegistry().plusButton);
    EXPECT_EQ(tb_tabBarChildViewControllerIndex(*plus), 2);

    std::vector<UIViewControllerPtr> second;
    for (int i = 0; i < 4; ++i) second.push_back(std::make_shared<UIViewController>());
    tabs->setViewControllers(second);
    EXPECT_EQ(tabs->viewControllers(), second);
    EXPECT_FALSE(answers().child->parentViewController());
    EXPECT_TRUE(tb_plusViewControllerEverAdded(*answers().child));
    EXPECT_EQ(tb_tabBarChildViewControllerIndex(*plus), TBNotFound);
    EXPECT_EQ(tabs->viewControllers()[2]->tabBarItem()->title(), "C");

    show(tabs);
    auto bar = tabs->tbTabBar();
    EXPECT_FALSE(bar->tb_hasPlusChildViewController());
    const auto& buttons = bar->tabBarButtonArray();
    ASSERT_EQ(buttons.size(), 4u);
    const double xs[] = {0, 73.75, 227.5, 301.25};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(buttons[i]->isHidden());
        EXPECT_DOUBLE_EQ(buttons[i]->frame().origin.x, xs[i]);
    }
    // A tap on the button finds no centre child to select.
    tabs->setSelectedIndex(1);
    plus->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(tabs->selectedIndex(), 1);
}

// With a centre child the child's own tab button stays in the row, hidden
// under the centre button at its index; selection moves between the two, and
// the controller's tear-down takes the button off its bar and forgets that
// the child was added.
TEST_F(CentreButtonTest, TheCentreChildsTabButtonHidesUnderTheButtonUntilTearDown) {
    answers().child = std::make_shared<UIViewController>();
    TBPlusButton::registerPlusButton(CentreButton::classObject());
    fourTabs();
    show(tabs);
    auto bar = tabs->tbTabBar();
    ASSERT_TRUE(bar->tb_hasPlusChildViewController());
    const auto buttons = bar->tabBarButtonArray();
    ASSERT_EQ(buttons.size(), 5u);
    const double xs[] = {0, 73.75, 147.5, 227.5, 301.25};
    const double widths[] = {73.75, 73.75, 80, 73.75, 73.75};
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(buttons[i]->frame().origin.x, xs[i]);
        EXPECT_DOUBLE_EQ(buttons[i]->frame().size.width, widths[i]);
        EXPECT_EQ(tb_tabBarItemVisibleIndex(*buttons[i]), static_cast<int64_t>(i));
        EXPECT_EQ(buttons[i]->isHidden(), i == 2);
    }
    auto plus = bar->plusButton();
    ASSERT_TRUE(plus);
    EXPECT_EQ(tb_tabBarChildViewControllerIndex(*plus), 2);
    EXPECT_EQ(bar->tb_tabBarButtonWithTabIndex(2), plus);
    // The centre child's button stands in for its hidden tab.
    const auto visible = bar->tb_visibleControls();
    ASSERT_EQ(visible.size(), 5u);
    EXPECT_EQ(visible[2], plus);
    EXPECT_EQ(bar->tb_subTabBarButtons(), visible);
    EXPECT_EQ(bar->tb_subTabBarButtonsWithoutPlusButton().size(), 4u);

    tabs->setSelectedIndex(2);
    EXPECT_TRUE(plus->isSelected());
    EXPECT_TRUE(tb_isSelected(*plus));
    tabs->setSelectedIndex(0);
    EXPECT_FALSE(plus->isSelected());
    EXPECT_TRUE(buttons[0]->isSelected());
    EXPECT_TRUE(logged.empty());

    std::weak_ptr<TBTabBarController> weak = tabs;
    window->setHidden(true);
    window->setRootViewController(nullptr);
    window.reset();
    delegate->window_.reset();
    tabs.reset();
    ASSERT_TRUE(weak.expired());
    EXPECT_FALSE(plus->superview());
    EXPECT_FALSE(tb_plusViewControllerEverAdded(*answers().child));
}

// The class places its button: its multiplier (given the bar height) plus its
// constant, else its older multiplier; the index is half the even tab count.
TEST_F(CentreButtonTest, TheButtonsClassPlacesItVertically) {
    struct Case {
        const char* name;
        ObjCClass& cls;
        double fraction;  // of the bar height, where the button's centre lies
    };
    const Case cases[] = {
        {"multiplier and constant", PlacedButton::classObject(), 0.3 - 0.1},
        {"older multiplier", OlderPlacedButton::classObject(), 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (window) window->setHidden(true);
        TBResetRegistryForTesting();
        answers() = PlusAnswers{};
        TBPlusButton::registerPlusButton(c.cls);
        fourTabs();
        show(tabs);
        auto bar = tabs->tbTabBar();
        auto plus = bar->plusButton();
        ASSERT_TRUE(plus);
        const double h = bar->bounds().size.height;
        EXPECT_DOUBLE_EQ(plus->center().y, h * c.fraction);
        EXPECT_DOUBLE_EQ(plus->center().x, 187.5);
        EXPECT_EQ(TBRegistry().plusButtonIndex, 2u);
        EXPECT_EQ(tb_tabBarItemVisibleIndex(*plus), 2);
    }
}

// Registering a centre child takes the button's own tap action away: a tap selects
// the centre child, or nothing when the class refuses it, and never runs the app's action.
TEST_F(CentreButtonTest, ATapOnTheButtonSelectsTheCentreChildUnlessItsClassRefuses) {
    for (const bool selects : {true, false}) {
        SCOPED_TRACE(selects ? "selects" : "refuses");
        if (window) window->setHidden(true);
        TBResetRegistryForTesting();
        answers() = PlusAnswers{};
        answers().child = std::make_shared<UIViewController>();
        appTaps() = 0;
        selectsChild() = selects;
        TBPlusButton::registerPlusButton(ChoosyButton::classObject());
        auto plus = TBRegistry().plusButton;
        ASSERT_TRUE(plus);
        EXPECT_EQ(plus->actionsForTarget(plus, UIControlEventTouchUpInside),
                  std::vector<std::string>{"plusChildViewControllerButtonClicked:"});
        fourTabs();
        show(tabs);
        ASSERT_EQ(tabs->viewControllers().at(2), answers().child);
        tabs->setSelectedIndex(1);
        plus->sendActionsForControlEvents(UIControlEventTouchUpInside);
        EXPECT_EQ(tabs->selectedIndex(), selects ? 2 : 1);
        EXPECT_EQ(plus->isSelected(), selects);
        EXPECT_EQ(appTaps(), 0);
    }
    selectsChild() = true;
}

}  // namespace
