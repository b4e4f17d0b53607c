/*
 * Checks how UIImageNamed picks a file in a temporary bundle by scale, appearance style and OS
 * version. It also covers names given with and without an extension, missing, empty and
 * parent-relative names, the current trait scope and a corrupt file. The fixture writes solid PNGs
 * whose pixel side and red channel show which file was loaded. TearDown clears the OS version
 * override that the cases set.
 */
#include <platform_uikit/UIImageNamed.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <platform_foundation/NSProcessInfo.h>

#include "../../foundation/tests/TestTempFolder.h"

namespace {

// A bundle folder with icon files; each file is a solid square whose side says its scale
// (10 px per point of a 10-point icon at @1x, 20 at @2x, …) and whose red channel says light
// (0) or dark (255).
class NamedImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = made_.path();
        // The bundle is opened on the fixture's own temporary folder, so only files that this test
        // writes can be found.
        bundle = NSBundle::bundleWithPath(folder);
    }
    void TearDown() override {
        // Clearing the override keeps a version set by one case from reaching later tests.
        NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
    }
    // Writes a square of the given side with red 255 for dark and 0 for light, green and blue 0
    // and alpha 255, encoded as PNG from a scale-1 image.
    void write(const std::string& file, int side, bool dark) {
        std::vector<uint8_t> rgba(static_cast<std::size_t>(side * side * 4));
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = dark ? 255 : 0;
            rgba[i + 3] = 255;
        }
        auto bitmap = std::make_shared<CGImage>(side, side, 8, kCGColorSpaceModelRGB, kCGImageAlphaLast, rgba);
        auto png = UIImagePNGRepresentation(UIImage::imageWithCGImage(bitmap, 1, UIImageOrientationUp));
        // The ofstream is a temporary, so the file is flushed and closed before the statement ends
        // and the next lookup can read it.
        std::ofstream(folder / file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    }
    // Only scale and style vary; the idiom and size classes are the same for every lookup.
    static UITraitCollectionPtr traits(double scale, UIUserInterfaceStyle style) {
        return std::make_shared<UITraitCollection>(style, UIUserInterfaceIdiomPhone, scale,
                                                   UIUserInterfaceSizeClassCompact, UIUserInterfaceSizeClassRegular);
    }

    // This member is declared before folder and bundle, so the folder exists by the time SetUp
    // reads its path.
    TestTempFolder made_{"named-images"};
    std::filesystem::path folder;
    std::shared_ptr<NSBundle> bundle;
};

TEST_F(NamedImageTest, ScaleAndAppearanceChooseTheFile) {
    write("icon.png", 10, false);
    write("icon@2x.png", 20, false);
    write("icon@3x.png", 30, false);
    write("icon~dark@2x.png", 20, true);
    write("only1.png", 10, false);
    write("only3@3x.png", 30, false);
    write("photo.jpg", 10, false);  // PNG bytes under a JPEG name: decoded by content

    struct Case {
        const char* name;
        double scale;
        UIUserInterfaceStyle style;
        int osMajor;
        int pixels;          // 0: no image
        double imageScale;
        bool dark;
    } cases[] = {
        {"icon", 1, UIUserInterfaceStyleLight, 15, 10, 1, false},
        {"icon", 2, UIUserInterfaceStyleLight, 15, 20, 2, false},
        {"icon", 3, UIUserInterfaceStyleLight, 15, 30, 3, false},
        {"icon.png", 3, UIUserInterfaceStyleLight, 15, 30, 3, false},
        {"icon", 2, UIUserInterfaceStyleDark, 15, 20, 2, true},
        {"icon", 3, UIUserInterfaceStyleDark, 15, 20, 2, true},   // the only dark file beats a light @3x
        {"icon", 2, UIUserInterfaceStyleDark, 12, 20, 2, false},  // no dark variants before OS 13
        {"only1", 3, UIUserInterfaceStyleLight, 15, 10, 1, false},
        {"only3", 1, UIUserInterfaceStyleLight, 15, 30, 3, false},
        {"photo", 2, UIUserInterfaceStyleLight, 15, 10, 1, false},
        {"photo.png", 2, UIUserInterfaceStyleLight, 15, 0, 0, false},
        {"missing", 2, UIUserInterfaceStyleLight, 15, 0, 0, false},
        {"", 2, UIUserInterfaceStyleLight, 15, 0, 0, false},
        {"../icon", 2, UIUserInterfaceStyleLight, 15, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " @" + std::to_string(c.scale) + " style " + std::to_string(c.style) +
                     " OS " + std::to_string(c.osMajor));
        // Each case sets its own OS major version, so only that case sees the cutoff that disables
        // dark variants.
        NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{c.osMajor, 0, 0});
        UIImagePtr image = UIImageNamed(c.name, bundle, traits(c.scale, c.style));
        if (c.pixels == 0) {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->CGImage()->width(), static_cast<std::size_t>(c.pixels));
        EXPECT_EQ(image->scale(), c.imageScale);
        // The size in points is the pixel side divided by the scale, for example 20 / 2 = 10, and
        // 30 / 3 = 10 for "only3" even at scale 1.
        EXPECT_EQ(image->size().width, c.pixels / c.imageScale);
        EXPECT_EQ(image->CGImage()->pixelAt(0, 0)[0], c.dark ? 255 : 0);
        // The image keeps the name exactly as it was passed, including ".png" for "icon.png".
        EXPECT_EQ(image->name(), c.name);
    }
}

TEST_F(NamedImageTest, TheCurrentTraitsAndACorruptFile) {
    write("icon@2x.png", 20, false);
    write("icon~dark@2x.png", 20, true);
    {
        // The scope sets the current traits for its block, and UIImageNamed without a traits
        // argument uses them, so the dark @2x file is picked.
        UITraitCollection::Scope scope(traits(2, UIUserInterfaceStyleDark));
        auto image = UIImageNamed("icon", bundle);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->CGImage()->pixelAt(0, 0)[0], 255);
    }
    // A text file under a .png name fails to decode, and the lookup returns null rather than an
    // image.
    std::ofstream(folder / "broken.png") << "not a png";
    EXPECT_EQ(UIImageNamed("broken", bundle, traits(1, UIUserInterfaceStyleLight)), nullptr);
}

}  // namespace
