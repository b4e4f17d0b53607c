#include "WidgetImages.h"

#include <platform_foundation/NSDataFile.h>
#include <platform_uikit/UIImageTextForm.h>

namespace widgets_detail {

UIImagePtr imageFromBundle(const std::shared_ptr<NSBundle>& bundle, const std::string& name, const std::string& type) {
    if (!bundle) return nullptr;
    auto path = bundle->pathForResource(name, type);
    if (!path) return nullptr;
    auto bytes = NSDataFile::dataWithContentsOfFile(*path);
    if (!bytes) return nullptr;
    double scale = 1;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "@2x") == 0) scale = 2;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "@3x") == 0) scale = 3;
    auto image = UIImage::imageWithData(*bytes, scale);
    if (!image) return nullptr;
    // Named as a named image is (without the scale), so a text screen shows it by the glyph its
    // bundle gives it.
    const std::string base = scale > 1 ? name.substr(0, name.size() - 3) : name;
    image->setName(base);
    UIImageNoteTextFormInFolder(bundle->resourcePath(), base);
    return image;
}

}  // namespace widgets_detail
