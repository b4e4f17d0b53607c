#pragma once
// How a web document's bytes are read as text: in the encoding its IANA charset name gives (the
// response's, or the loader's); without one (or with one unknown here), for an HTML document,
// in the one a <meta charset> or <meta http-equiv="Content-Type" content="...; charset=...">
// near its start names; else UTF-8 when the bytes are valid UTF-8, else windows-1252, the web's
// default for unlabelled pages. The web view and the loaders that hand it pages read alike.
//
// Pure function; any thread.

#include <platform_foundation/NSStringEncoding.h>

#include <string_view>

// `MIMEType` empty counts as HTML (a page whose type nobody gave); another type than text/html
// or application/xhtml+xml has no <meta> read.
NSStringEncoding WebDocumentEncoding(std::string_view bytes, std::string_view MIMEType, std::string_view charsetName);
