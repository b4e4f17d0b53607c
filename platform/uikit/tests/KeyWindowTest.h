#pragma once
// Test fixture: a fresh application on the manual clock with a key window of the phone's
// size (375 × 812) for the test's views; the window is hidden and the clock removed after.
// Main thread; the window lives for one test.

#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIWindow.h>

#include <platform_dispatch/ManualClock.h>

#include <gtest/gtest.h>

#include <memory>

class KeyWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ManualClock::install();
        UIApplication::sharedApplication()->resetForTesting();
        window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window->setHidden(true);
        UIApplication::sharedApplication()->resetForTesting();
        ManualClock::uninstall();
    }
    std::shared_ptr<UIWindow> window;
};
