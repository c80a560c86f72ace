// The embedded application icon and the PNG decoding the window uses for it
// and for the preview pictures.
#include <gtest/gtest.h>

#include <vector>

#include "icon_data.h"

namespace {

struct Decoded {
    int width = 0, height = 0, bits = 0;
    bool alpha = false;
    bool ok = false;
};

Decoded decode(const unsigned char* data, std::size_t size) {
    Decoded d;
    GdkPixbuf* pix = pixbuf_from_png(data, size);
    if (!pix) return d;
    d = {gdk_pixbuf_get_width(pix), gdk_pixbuf_get_height(pix), gdk_pixbuf_get_bits_per_sample(pix),
         gdk_pixbuf_get_has_alpha(pix) != 0, true};
    g_object_unref(pix);
    return d;
}

TEST(IconData, EmbeddedIconIs128SquareRgba) {
    const Decoded d = decode(icon_data::PNG, icon_data::PNG_LEN);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 128);
    EXPECT_EQ(d.height, 128);
    EXPECT_EQ(d.bits, 8);
    EXPECT_TRUE(d.alpha);
}

TEST(IconData, EmbeddedIconIsTheInstalledFile) {
    gchar* bytes = nullptr;
    gsize len = 0;
    ASSERT_TRUE(g_file_get_contents(KESTROVA_SOURCE_DIR "/data/kestrova.png", &bytes, &len, nullptr));
    const std::vector<unsigned char> file(bytes, bytes + len);
    g_free(bytes);
    EXPECT_EQ(file, std::vector<unsigned char>(icon_data::PNG, icon_data::PNG + icon_data::PNG_LEN));
}

// Bytes the loader rejects, or that never get as far as a picture, give none.
TEST(IconData, RejectedBytesGiveNoPicture) {
    const unsigned char garbage[] = "not a picture at all";
    struct Case {
        const char* what;
        const unsigned char* data;
        std::size_t size;
    };
    const Case cases[] = {
        {"empty", icon_data::PNG, 0},
        {"text", garbage, sizeof garbage},
        {"signature only", icon_data::PNG, 8},
    };
    for (const Case& c : cases) EXPECT_FALSE(decode(c.data, c.size).ok) << c.what;
}

}  // namespace
