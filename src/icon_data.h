// The application icon, embedded: one 128 x 128 RGBA PNG drawn by
// scripts/make_icon.c (rerun it to change the picture).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>

namespace icon_data {
extern const unsigned char PNG[];
extern const std::size_t PNG_LEN;
}  // namespace icon_data

// A new pixbuf decoded from PNG bytes; null when the loader rejects them or
// yields no picture. The caller releases it.
GdkPixbuf* pixbuf_from_png(const unsigned char* data, std::size_t size);
