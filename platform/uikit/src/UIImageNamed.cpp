/*
 * Looks up a named image in a bundle's resource folder. It tries a dark variant before the plain
 * name, the display's scale before the others, and PNG before JPEG, and returns the first file it
 * finds. The traits, or the current trait collection, supply the display scale and the appearance.
 */
#include <platform_uikit/UIImageNamed.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_uikit/UIScreen.h>

namespace {

// Returns an empty optional when the file cannot be read.
std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path) {
    return NSDataFile::dataWithContentsOfFile(path.string());
}

// Scales to try for a display scale: that one, the larger ones upwards, the smaller downwards.
std::vector<int> scaleOrder(double displayScale) {
    // For example, a display scale of 2 gives {2,3,1}, 1 gives {1,2,3}, and 3 gives {3,2,1}.
    int wanted = displayScale >= 2.5 ? 3 : displayScale >= 1.5 ? 2 : 1;
    std::vector<int> order{wanted};
    for (int s = wanted + 1; s <= 3; ++s) order.push_back(s);
    for (int s = wanted - 1; s >= 1; --s) order.push_back(s);
    return order;
}

bool darkVariantsAvailable() {
    return NSProcessInfo::processInfo()->isOperatingSystemAtLeastVersion({13, 0, 0});
}

}  // namespace

UIImagePtr UIImageNamed(std::string_view name, const std::shared_ptr<NSBundle>& bundle, const UITraitCollectionPtr& traits) {
    // Names containing a slash are rejected, so a lookup never leaves the resource folder.
    if (name.empty() || name.find('/') != std::string_view::npos) return nullptr;
    auto source = bundle ? bundle : NSBundle::mainBundle();
    if (!source) return nullptr;
    auto current = traits ? traits : UITraitCollection::currentTraitCollection();
    // A trait collection without a positive scale falls back to the main screen.
    double displayScale = current && current->displayScale() > 0 ? current->displayScale() : UIScreen::mainScreen()->scale();
    bool dark = current && current->userInterfaceStyle() == UIUserInterfaceStyleDark && darkVariantsAvailable();

    std::string base(name);
    std::vector<std::string> types{".png", ".jpg"};
    std::filesystem::path asGiven(base);
    std::string extension = asGiven.extension().string();
    // A known extension limits the search to that type and is stripped before the suffixes are
    // added. Any other dot stays part of the base name.
    if (extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".gif") {
        types = {extension};
        base = asGiven.stem().string();
    }

    std::filesystem::path folder = source->resourcePath();
    std::vector<std::string> appearances;
    if (dark) appearances.push_back("~dark");
    appearances.push_back("");
    for (const std::string& appearance : appearances) {
        for (int scale : scaleOrder(displayScale)) {
            std::string suffix = scale == 1 ? "" : "@" + std::to_string(scale) + "x";
            for (const std::string& type : types) {
                auto bytes = readFile(folder / (base + appearance + suffix + type));
                if (!bytes) continue;
                UIImagePtr image = UIImage::imageWithData(*bytes, scale);
                // The first file found decides the result: if its data does not decode, nothing is
                // returned and no other file is tried.
                if (!image) return nullptr;
                // The image's scale is taken from the file's suffix, and its name is the name as
                // given, with any extension.
                image->setName(std::string(name));
                return image;
            }
        }
    }
    return nullptr;
}
