// Test-only hook of the drawn text. Only viewdraw.cpp, which holds the hook,
// and tests include this header: tests watch every text a view paints, so
// they can measure it against what lay below it on the surface.
#pragma once

#include <cairo.h>

#include <string>

namespace viewdraw::seam {

// Told about each text that viewdraw::text paints, right before and right
// after; the context is the one the text is painted into.
class TextProbe {
public:
    virtual ~TextProbe() = default;
    virtual void before(cairo_t* cr, const std::string& text) = 0;
    virtual void after(cairo_t* cr, const std::string& text) = 0;
};

// nullptr stops watching.
void set_text_probe(TextProbe* probe);

}  // namespace viewdraw::seam
