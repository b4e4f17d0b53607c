#pragma once
// How a named image reads on a text screen. A bundle gives glyphs for its images in
// ImageText.json beside them (a JSON object of image name to glyph, {"star": "★"}, at most
// 64 KiB); UIImageNamed notes the glyph of each image it loads, and the screen text prints an
// image by the glyph noted for its name. One table for the process: a name two bundles give
// different glyphs reads as the one loaded last.
//
// Any thread.

#include <string>

// The glyph noted for an image name; "" for none.
std::string UIImageTextForm(const std::string& imageName);
// Notes the glyph ImageText.json in `folder` gives for `imageName`, if any.
void UIImageNoteTextFormInFolder(const std::string& folder, const std::string& imageName);
