// The EDID base block: identification, size, gamma, descriptors and the
// preferred mode. Pure decoding: no files, no state.
#include "hw/edid.h"

#include "util.h"

namespace hw {

namespace {
const unsigned char MAGIC[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The text of one descriptor tag (monitor name, serial) over the four
// descriptors. Monitors split a long name over two descriptors ("Cinema
// Displa" + "y") or add an empty one after the real one, so a text that
// fills all 13 bytes without a line feed goes on in the next descriptor of
// the same tag, an empty text changes nothing, and any other text replaces
// the earlier one.
struct DescriptorText {
    std::string text;
    bool open = false;  // the last piece filled its 13 bytes
};

void add_text(DescriptorText& t, const unsigned char* d) {
    std::string piece(reinterpret_cast<const char*>(d + 5), 13);
    const size_t lf = piece.find('\n');
    const bool full = lf == std::string::npos && d[17] != ' ' && d[17] != '\0';
    if (lf != std::string::npos) piece.erase(lf);
    if (t.open) piece = t.text + piece;
    piece = util::trim(piece);
    if (!piece.empty()) t.text = piece;
    t.open = full;
}
}  // namespace

Edid parse_edid(const std::string& raw) {
    Edid e;
    if (raw.size() < 128) return e;
    const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
    for (int i = 0; i < 8; ++i)
        if (b[i] != MAGIC[i]) return e;
    unsigned sum = 0;
    for (int i = 0; i < 128; ++i) sum += b[i];
    if (sum % 256 != 0) return e;

    e.valid = true;
    unsigned v = (b[8] << 8) | b[9];
    e.manufacturer = {static_cast<char>(((v >> 10) & 31) + 0x40), static_cast<char>(((v >> 5) & 31) + 0x40),
                      static_cast<char>((v & 31) + 0x40)};
    e.product_code = static_cast<uint16_t>(b[10] | (b[11] << 8));
    e.serial_number = static_cast<uint32_t>(b[12]) | (static_cast<uint32_t>(b[13]) << 8) |
                      (static_cast<uint32_t>(b[14]) << 16) | (static_cast<uint32_t>(b[15]) << 24);
    e.week = b[16];
    e.year = b[17] + 1990;
    e.version = b[18];
    e.revision = b[19];
    e.digital = (b[20] & 0x80) != 0;
    e.width_cm = b[21];
    e.height_cm = b[22];
    e.gamma = b[23] == 0xFF ? 0.0 : (b[23] + 100) / 100.0;

    DescriptorText name, serial;
    for (int off : {54, 72, 90, 108}) {
        const unsigned char* d = b + off;
        unsigned clock = d[0] + 256u * d[1];
        if (clock != 0) {
            int ha = d[2] + 256 * (d[4] >> 4), hb = d[3] + 256 * (d[4] & 15);
            int va = d[5] + 256 * (d[7] >> 4), vb = d[6] + 256 * (d[7] & 15);
            if (ha == 0 || va == 0) continue;
            long long total = static_cast<long long>(ha + hb) * (va + vb);
            double refresh = total ? clock * 10000.0 / static_cast<double>(total) : 0.0;
            if (e.pref_width == 0) {
                e.pref_width = ha;
                e.pref_height = va;
                e.pref_refresh = refresh;
            }
        } else if (d[3] == 0xFC || d[3] == 0xFF) {
            add_text(d[3] == 0xFC ? name : serial, d);
        }
    }
    // The standard means ASCII here; other bytes never reach the tree as
    // broken UTF-8.
    e.monitor_name = util::valid_utf8(name.text);
    e.serial_text = util::valid_utf8(serial.text);
    return e;
}

}  // namespace hw
