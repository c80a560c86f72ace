#include "report.h"

#include <ctime>

#include <sys/stat.h>

#include <glib.h>

#include "i18n.h"
#include "util.h"

namespace report {
namespace {

// Width of the name column, in terminal columns.
constexpr int NAME_WIDTH = 30;

// The text as it may reach a terminal: valid UTF-8, and every control
// character except line feed and tab (C0, DEL and C1, which carry escape
// sequences) replaced by U+FFFD.
std::string printable(const std::string& text) {
    const std::string s = util::valid_utf8(text);
    std::string out;
    out.reserve(s.size());
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p < end) {
        const char* next = g_utf8_next_char(p);
        const gunichar c = g_utf8_get_char(p);
        const bool control = (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F);
        if (control) out += "\xEF\xBF\xBD";
        else out.append(p, static_cast<size_t>(next - p));
        p = next;
    }
    return out;
}

// A text that stands on one line of its own: a title, a row name, a note.
// A line feed there would start a line that reads like a node header or a
// row of its own (a mount point can be named so by anyone who may mount a
// FUSE file system), a tab would break the columns: both become blanks.
std::string one_line(const std::string& text) {
    std::string out = printable(text);
    for (char& c : out)
        if (c == '\n' || c == '\t') c = ' ';
    return out;
}

// Columns a terminal gives the text: wide East Asian characters take two,
// combining marks and other zero-width characters none.
int display_width(const std::string& s) {
    int width = 0;
    for (const char* p = s.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (g_unichar_iszerowidth(c)) continue;
        width += g_unichar_iswide(c) ? 2 : 1;
    }
    return width;
}

std::string header() {
    std::string out = "Kestrova \xE2\x80\x94 ";
    out += tr("report.title");
    out += '\n';
    out += tr("report.created");
    out += ": ";
    char when[64] = "";
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr || strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local) == 0)
        when[0] = '\0';
    out += when;
    out += '\n';
    out.append(72, '-');
    out += '\n';
    return out;
}

void write_node(std::string& out, const hw::Node& n, int depth) {
    const std::string indent(static_cast<size_t>(2 * depth), ' ');
    std::string continuation = "\n" + indent;
    continuation.append(36, ' ');

    out += '\n';
    out += indent;
    out += "=== ";
    out += one_line(n.title);
    if (!n.summary.empty()) {
        out += "  [";
        out += one_line(n.summary);
        out += ']';
    }
    out += " ===\n";

    for (const hw::Section& s : n.sections) {
        if (s.empty()) continue;
        out += indent;
        out += "  ";
        out += one_line(s.title);
        out += '\n';
        for (const hw::Item& it : s.items) {
            const std::string name = one_line(it.name);
            out += indent;
            out += "    ";
            out += name;
            const int width = display_width(name);
            if (width < NAME_WIDTH) out.append(static_cast<size_t>(NAME_WIDTH - width), ' ');
            out += "  ";
            for (char c : printable(it.value)) {
                if (c == '\n') out += continuation;
                else out += c;
            }
            if (!it.note.empty()) {
                out += "   (";
                out += one_line(it.note);
                out += ')';
            }
            out += '\n';
        }
    }
    for (const auto& child : n.children) write_node(out, *child, depth + 1);
}

}  // namespace

std::string to_text(const hw::Node& root) {
    std::string out = header();
    for (const auto& child : root.children) write_node(out, *child, 0);
    return out;
}

std::string node_to_text(const hw::Node& node) {
    std::string out = header();
    write_node(out, node, 0);
    return out;
}

bool write_file(const std::string& path, const std::string& text, bool private_mode) {
    // In one step through a temporary file (util::replace_file): a full disk
    // or a failed write leaves an older report whole. The new file takes
    // the old one's permissions (never a set-id or sticky bit), or 0644 less
    // the umask; one that holds the protected values is 0600 whatever the
    // old one had. The window saves through here too.
    mode_t mode = 0600;
    if (!private_mode) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            mode = st.st_mode & 0777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0644 & ~mask;
        }
    }
    return util::replace_file(path, text, mode);
}

}  // namespace report
