// The monitor-name and serial texts of the EDID descriptors, where real
// monitors split a long text over two descriptors or add an empty one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/edid.h"

namespace {

// One display descriptor: its tag and the 13 text bytes as written (shorter
// texts are padded the way the standard says: a line feed, then blanks).
struct Descriptor {
    unsigned char tag;
    std::string text;
};

// Builds a 128-byte EDID base block around the given descriptors. At most four fit, so entries
// after the fourth are ignored. Bytes left out of the initializer are zero, which also gives
// unused slots the tag 0.
std::string block_with(const std::vector<Descriptor>& ds) {
    unsigned char b[128] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x04, 0x43};
    for (size_t i = 0; i < ds.size() && i < 4; ++i) {
        // Descriptor slots are 18 bytes long and start at byte 54, so slot 3 covers bytes 108 to
        // 125 and stays clear of the checksum in byte 127. The zero bytes at the start of a slot
        // mark it as a display descriptor, not a timing.
        unsigned char* d = b + 54 + 18 * i;
        d[3] = ds[i].tag;
        std::string t = ds[i].text;
        // Only a text shorter than 13 bytes gets a line feed: "S" becomes S, a line feed and 11
        // blanks, while "FLATRON L1510" goes in bare. That missing line feed is how the parser can
        // tell a full piece from a finished text.
        if (t.size() < 13) t += '\n';
        t.resize(13, ' ');
        std::copy(t.begin(), t.end(), d + 5);
    }
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) sum += b[i];
    // All 128 bytes must add up to 0 modulo 256. The outer modulo covers a sum that is already a
    // multiple: 256 - 0 gives 256, which becomes 0.
    b[127] = static_cast<unsigned char>((256 - sum % 256) % 256);
    return std::string(reinterpret_cast<char*>(b), 128);
}

const unsigned char NAME = 0xFC, SERIAL = 0xFF, OTHER = 0xFE;

TEST(EdidText, PiecesOfOneTagJoinReplaceOrStay) {
    struct Case {
        const char* what;
        std::vector<Descriptor> ds;
        const char* name;
        const char* serial;
    };
    // 6 letters and 7 blanks make exactly 13 bytes, so block_with adds no line feed. The text
    // fills the descriptor, yet the X after it has to replace it, not extend it.
    const std::string thirteen_blanks_padded = std::string("L1515S") + std::string(7, ' ');
    const Case cases[] = {
        {"a name that fills 13 bytes goes on in the next", {{NAME, "FLATRON L1510"}, {NAME, "S"}},
         "FLATRON L1510S", ""},
        {"the same with one letter left over", {{NAME, "Cinema Displa"}, {NAME, "y"}}, "Cinema Display", ""},
        {"a continuation that starts with a blank keeps it", {{NAME, "Philips 27in."}, {NAME, " Monitor"}},
         "Philips 27in. Monitor", ""},
        {"three pieces", {{NAME, "ABCDEFGHIJKLM"}, {NAME, "NOPQRSTUVWXYZ"}, {NAME, "0"}},
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0", ""},
        {"a serial between the pieces does not end the name",
         {{NAME, "FLATRON L1510"}, {SERIAL, "405NDHL1A2B3"}, {NAME, "S"}}, "FLATRON L1510S", "405NDHL1A2B3"},
        {"an empty name after the real one changes nothing", {{NAME, "L1515S"}, {NAME, ""}}, "L1515S", ""},
        {"an empty name after a full one changes nothing", {{NAME, "FLATRON L1510"}, {NAME, ""}},
         "FLATRON L1510", ""},
        {"an empty name before the real one", {{NAME, ""}, {NAME, "DELL U2415"}}, "DELL U2415", ""},
        {"a complete later name replaces the earlier", {{NAME, "One"}, {NAME, "Two"}}, "Two", ""},
        {"blank padding without a line feed is no continuation", {{NAME, thirteen_blanks_padded}, {NAME, "X"}},
         "X", ""},
        {"a full name that nothing follows", {{NAME, "FLATRON L1510"}, {OTHER, "ABC"}}, "FLATRON L1510", ""},
        {"another tag between does not continue the name", {{NAME, "FLATRON L1510"}, {OTHER, "S"}},
         "FLATRON L1510", ""},
        {"serial texts follow the same rule", {{SERIAL, "0123456789ABC"}, {SERIAL, "D"}, {NAME, "Panel"}},
         "Panel", "0123456789ABCD"},
        {"an empty serial after the real one", {{SERIAL, "SN42"}, {SERIAL, ""}}, "", "SN42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const hw::Edid e = hw::parse_edid(block_with(c.ds));
        ASSERT_TRUE(e.valid);
        EXPECT_EQ(e.monitor_name, c.name);
        EXPECT_EQ(e.serial_text, c.serial);
    }
}

TEST(EdidText, JoinedTextStaysValidUtf8) {
    // A two-byte character split over the two pieces joins into one
    // character; a lone lead byte becomes U+FFFD.
    const hw::Edid joined = hw::parse_edid(block_with({{NAME, "Moniteur 27 \xC3"}, {NAME, "\xA9t\xC3\xA9"}}));
    EXPECT_EQ(joined.monitor_name, "Moniteur 27 \xC3\xA9t\xC3\xA9");
    const hw::Edid lone = hw::parse_edid(block_with({{NAME, "Moniteur 27 \xC3"}}));
    EXPECT_EQ(lone.monitor_name, "Moniteur 27 \xEF\xBF\xBD");
}

}  // namespace
