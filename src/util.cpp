#include "util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util_seam.h"

namespace util {

namespace {

// Used by apply_format until set_number_format replaces them; with these values 1234.5 with one
// decimal prints as "1.234,5".
std::string g_decimal = ",";
std::string g_group = ".";

// Set only by test code (util_seam.h): every absolute path the readers get
// is looked up below this folder instead of "/".
std::string g_root_prefix;
// Null switches logging off. The vectors belong to whoever set them and must outlive their use
// here, or be unset with null first.
std::vector<std::string>* g_read_log = nullptr;
std::vector<seam::Access>* g_access_log = nullptr;

// Records the path as the caller gave it, before mapping, and whether or not the access then
// succeeds. The letter tells which kind of function asked.
void log_access(char kind, const std::string& path) {
    if (g_access_log) g_access_log->push_back(seam::Access{kind, path});
}

// With the root "/tmp/root", "/sys/bus" becomes "/tmp/root/sys/bus". Relative and empty paths stay
// as they are, and so does everything while no root is set.
std::string mapped(const std::string& path) {
    if (g_root_prefix.empty() || path.empty() || path[0] != '/') return path;
    return g_root_prefix + path;
}

// Unlike log_access, this is called only after the file has been opened.
void log_read(const std::string& path) {
    if (g_read_log) g_read_log->push_back(path);
}

// Counting NUL as blank makes trim() drop NUL bytes at both ends of a value as well.
bool is_ws_or_nul(unsigned char c) { return c == 0 || std::isspace(c); }

// The embeddings, overrides and isolates of the bidirectional algorithm
// (U+202A to U+202E, U+2066 to U+2069): in a process name or a label they
// reorder the text around them, so that what is shown is not what is there.
bool is_direction_control(uint32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Takes a number as printf writes it, with '.' before the decimals, and puts in the configured
// separators: "-1234567.50" becomes "-1.234.567,50" with the initial ones.
std::string apply_format(const std::string& c_number) {
    std::string int_part, frac;
    size_t dot = c_number.find('.');
    if (dot == std::string::npos) {
        int_part = c_number;
    } else {
        int_part = c_number.substr(0, dot);
        frac = c_number.substr(dot + 1);
    }
    // The sign is set aside so that it does not count as a digit; otherwise "-123" would turn into
    // "-.123".
    std::string sign;
    if (!int_part.empty() && (int_part[0] == '+' || int_part[0] == '-')) {
        sign = int_part.substr(0, 1);
        int_part.erase(0, 1);
    }
    std::string grouped;
    if (!g_group.empty()) {
        size_t count = 0;
        // Groups are counted from the right. The test for i != 0 keeps a separator from landing in
        // front of a number such as "123456".
        for (size_t i = int_part.size(); i-- > 0;) {
            grouped.insert(grouped.begin(), int_part[i]);
            ++count;
            if (i != 0 && count % 3 == 0) grouped.insert(0, g_group);
        }
    } else {
        grouped = int_part;
    }
    std::string out = sign + grouped;
    if (!frac.empty()) out += g_decimal + frac;
    return out;
}

// Divides by `step` until the value drops below it. `units` needs seven entries, since the index
// stops at 6. Amounts below one step are printed as whole bytes.
std::string scaled(uint64_t bytes, double step, const char* const* units) {
    if (static_cast<double>(bytes) < step) return fmt_int(bytes) + " B";
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= step && u < 6) {
        v *= 1.0 / step;
        ++u;
    }
    // Keeps about three significant digits: 1536 bytes print as "1,50 KiB", while values from 10
    // get one decimal and values from 100 none.
    int decimals = v < 10 ? 2 : (v < 100 ? 1 : 0);
    return fmt_double(v, decimals) + " " + units[u];
}

}  // namespace

namespace seam {
void set_root_prefix(const std::string& prefix) {
    // Trailing slashes are removed because mapped() appends paths that start with one. A prefix of
    // "/" becomes empty, which means no prefix.
    g_root_prefix = prefix;
    while (!g_root_prefix.empty() && g_root_prefix.back() == '/') g_root_prefix.pop_back();
}
const std::string& root_prefix() { return g_root_prefix; }
void set_read_log(std::vector<std::string>* log) { g_read_log = log; }
void set_access_log(std::vector<Access>* log) { g_access_log = log; }
}  // namespace seam

// ---- probes ------------------------------------------------------------------

bool path_exists(const std::string& path) {
    log_access('E', path);
    struct stat st;
    // lstat looks at the link itself, so a symbolic link counts as existing even when its target
    // is gone.
    return ::lstat(mapped(path).c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    log_access('I', path);
    struct stat st;
    // stat follows links, so a link to a directory counts as a directory.
    return ::stat(mapped(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool readable(const std::string& path) {
    log_access('O', path);
    // Opens the path for real instead of asking access(), which judges by the real user id rather
    // than the effective one.
    int fd = ::open(mapped(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string read_link_full(const std::string& path) {
    log_access('L', path);
    char buf[4096];
    // readlink does not add a terminator, so the string is built from the returned length. A path
    // that is no link gives an empty text, and targets beyond 4095 bytes are cut.
    ssize_t n = ::readlink(mapped(path).c_str(), buf, sizeof(buf) - 1);
    if (n <= 0) return "";
    return std::string(buf, static_cast<size_t>(n));
}

// A target of "../../devices/usb1" gives "usb1"; one without a slash is returned whole.
std::string read_link_base(const std::string& path) {
    std::string t = read_link_full(path);
    size_t slash = t.rfind('/');
    return slash == std::string::npos ? t : t.substr(slash + 1);
}

// Resolves all links and gives the result without the root prefix, so it can be passed to the
// other functions again. A path that does not resolve gives an empty text.
std::string real_path(const std::string& path) {
    log_access('R', path);
    char* r = ::realpath(mapped(path).c_str(), nullptr);
    if (!r) return "";
    std::string out(r);
    std::free(r);
    if (!g_root_prefix.empty()) {
        // The result is compared with the resolved root, and only whole
        // path components count: "/tmp/root2/x" is not below "/tmp/root".
        char* rr = ::realpath(g_root_prefix.c_str(), nullptr);
        // When the root itself cannot be resolved, its plain text is used for the comparison.
        std::string root = rr ? std::string(rr) : g_root_prefix;
        std::free(rr);
        // Nothing has to be cut off for "/"; the steps below would take away the leading slash of
        // the result.
        if (root == "/") return out;
        // Also catches links that lead out of the root: their target has no name below it.
        if (!starts_with(out, root) || (out.size() > root.size() && out[root.size()] != '/')) return "";
        // "/tmp/root/sys/x" becomes "/sys/x". The root itself leaves nothing and is given back as
        // "/".
        out.erase(0, root.size());
        if (out.empty()) out = "/";
    }
    return out;
}

std::string own_program() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    const std::string exe(buf, static_cast<size_t>(n));
    return exe[0] == '/' && !ends_with(exe, " (deleted)") ? exe : "";
}

std::string sys_path(const std::string& path) { return mapped(path); }

// write() may accept only part of the data, so the loop goes on from where it stopped and retries
// after a signal. The descriptor stays open for the caller in either case.
bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Counted as a failure, since repeating a write that makes no progress could loop without
        // end.
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The file a write to `path` lands on: `path` itself, or, through the links
// at its end, the file they name. A link is followed only when the caller
// or root owns it, as the kernel's protected-symlinks rule has it in sticky
// folders: a link someone else planted where root writes would otherwise
// make root overwrite whatever it names. False for such a link (or a loop).
bool write_target(const std::string& path, std::string& target) {
    const uid_t me = ::geteuid();
    std::string cur = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = cur;
            return true;
        }
        if (st.st_uid != me && st.st_uid != 0) {
            errno = EACCES;
            return false;
        }
        char buf[4096];
        const ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf - 1);
        if (n <= 0) return false;
        const std::string link(buf, static_cast<size_t>(n));
        cur = link[0] == '/' ? link : folder_of(cur) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

bool flushed(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

// Writes into the open file: what a pipe, a terminal or a device gets, and
// a regular file whose folder takes no new file.
bool write_in_place(int fd, const std::string& text) {
    const bool ok = write_all(fd, text) && flushed(fd);
    return ::close(fd) == 0 && ok;
}

}  // namespace

bool replace_file(const std::string& path, const std::string& text, unsigned mode) {
    std::string target;
    if (!write_target(path, target)) return false;

    // Not a regular file (/dev/stdout, /dev/null, a pipe): nothing there to
    // replace, so the text is written into it as it is. Opened without
    // waiting: a pipe nobody reads refuses (ENXIO) instead of holding the
    // caller until a reader comes; the write itself waits as usual.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return false;
        }
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return write_in_place(fd, text);
        ::close(fd);  // became a regular file meanwhile: replaced below
    }

    // A name of its own for every write, created here and nowhere else: a
    // fixed temporary name could be planted beforehand as a link that
    // redirects the write.
    std::string tmp_name = target + ".XXXXXX";
    const int fd = ::mkostemp(tmp_name.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A folder that takes no new file (another user's, with the file
        // writable for us): the file is written in place, never left more
        // open than `mode`. Not on a full disk: truncating first would lose
        // the old file for a write that fails.
        if (errno != EACCES && errno != EPERM) return false;
        const int in = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (in < 0) return false;
        if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(in);
            return false;
        }
        // Another user's file may be written but not narrowed: left alone.
        const bool narrow = (st.st_mode & 07777 & ~static_cast<mode_t>(mode)) != 0;
        if ((narrow && ::fchmod(in, st.st_mode & 07777 & static_cast<mode_t>(mode)) != 0) ||
            ::ftruncate(in, 0) != 0) {
            ::close(in);
            return false;
        }
        return write_in_place(in, text);
    }
    const bool written = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && write_all(fd, text) && flushed(fd);
    if (::close(fd) != 0 || !written || std::rename(tmp_name.c_str(), target.c_str()) != 0) {
        ::unlink(tmp_name.c_str());
        return false;
    }
    // The rename itself is on disk once the folder is.
    const int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// ---- readers -------------------------------------------------------------------

std::string read_file_raw(const std::string& path) {
    log_access('F', path);
    int fd = ::open(mapped(path).c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened looks the same to the caller as an empty one.
    if (fd < 0) return "";
    log_read(path);
    // Read straight into the result; regular files say their size, sysfs
    // and procfs files report a page or nothing, so the buffer grows.
    struct stat st;
    size_t cap = 4096;
    // The extra byte leaves room for the final read that returns 0, so a file of the reported size
    // is read without doubling the buffer.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) cap = static_cast<size_t>(st.st_size) + 1;
    std::string out(cap, '\0');
    size_t len = 0;
    for (;;) {
        // Needed before each read: with a full buffer read() would be asked for 0 bytes, return 0
        // and look like the end of the file.
        if (len == out.size()) out.resize(out.size() * 2);
        ssize_t n = ::read(fd, out.data() + len, out.size() - len);
        if (n < 0 && errno == EINTR) continue;
        // An error part way through also ends the loop, and what was read so far is returned.
        if (n <= 0) break;
        len += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(len);
    return out;
}

std::string read_file(const std::string& path) { return trim(read_file_raw(path)); }

std::vector<std::string> read_lines(const std::string& path) {
    log_access('F', path);
    std::vector<std::string> lines;
    // Lines are split at '\n' only, so a '\r' before it stays in the text. A newline at the end of
    // the file does not add an empty line.
    std::ifstream in(mapped(path), std::ios::binary);
    if (!in) return lines;
    log_read(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> list_dir(const std::string& path, const std::string& prefix) {
    log_access('D', path);
    std::vector<std::string> names;
    DIR* d = ::opendir(mapped(path).c_str());
    if (!d) return names;
    while (struct dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        // These two entries are left out even when the prefix would match them.
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
        if (!prefix.empty() && std::strncmp(n, prefix.c_str(), prefix.size()) != 0) continue;
        names.emplace_back(n);
    }
    ::closedir(d);
    // readdir promises no order; natural_less puts "usb2" before "usb10".
    std::sort(names.begin(), names.end(), natural_less);
    return names;
}

// ---- strings -------------------------------------------------------------------

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_ws_or_nul(static_cast<unsigned char>(s[b]))) ++b;
    if (b == e) return "";
    while (e > b && is_ws_or_nul(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string lower(const std::string& s) {
    std::string out(s);
    // Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
    // negative char values.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool starts_with(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

bool ends_with(const std::string& s, const std::string& p) {
    // The size test has to come first: the unsigned subtraction would wrap round for a suffix
    // longer than the text.
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

std::string join(const std::vector<std::string>& v, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += sep;
        out += v[i];
    }
    return out;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part, so the
// result has at least one element.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        if (pos == std::string::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

// Unlike split(), treats a run of spaces and tabs as one separator and yields no empty parts; a
// blank text gives an empty list.
std::vector<std::string> split_blanks(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Decodes a backslash followed by three octal digits, the way /proc/mounts writes blanks in paths:
// "My\040Disk" becomes "My Disk".
std::string unescape_octal(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t i = 0; i < s.size(); ++i) {
        // All three digits must be present and valid; otherwise the backslash is copied as an
        // ordinary character.
        if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
            // Three octal digits can reach 511, so the value is cut to one byte.
            out += static_cast<char>(((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')) & 0xFF);
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string valid_utf8(const std::string& s) {
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        }
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (ok) {
            // Reject overlong forms, surrogates and values past U+10FFFF.
            if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                ok = false;
        }
        if (ok && is_direction_control(cp)) {
            out += REPLACEMENT;
            i += len;
        } else if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            out += REPLACEMENT;
            ++i;
            // Skip the continuation bytes of this broken sequence.
            while (i < n && (p[i] & 0xC0) == 0x80 && len > 0) {
                ++i;
                --len;
            }
        }
    }
    return out;
}

// ---- parsers ---------------------------------------------------------------------

uint64_t to_u64(const std::string& s, uint64_t def) {
    std::string t = trim(s);
    if (t.empty()) return def;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like an error.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(t.c_str(), &end, 10);
    // Without any digit at the start, or when the value is too large, the default is returned.
    // Text after the number is ignored: "480 Mbit" gives 480.
    if (end == t.c_str() || errno == ERANGE) return def;
    return v;
}

int64_t to_i64(const std::string& s, int64_t def) {
    std::string t = trim(s);
    if (t.empty()) return def;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    // As in to_u64: trailing text is ignored, while a missing number or one outside the range
    // gives the default.
    if (end == t.c_str() || errno == ERANGE) return def;
    return v;
}

double to_double(const std::string& s, double def) {
    std::string t = trim(s);
    if (t.empty()) return def;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // "nan" and "inf" are numbers to strtod, but no reading of any sensor
    // or counter: they would be drawn as "nan °C" and as lines off the graph.
    if (end == t.c_str() || !std::isfinite(v)) return def;
    return v;
}

uint32_t parse_hex(const std::string& s, uint32_t def) {
    std::string t = trim(s);
    // The prefix is optional in either case: "0x1D6B" and "1d6b" both give 7531. A lone "0x"
    // leaves nothing and gives the default.
    if (starts_with(lower(t), "0x")) t.erase(0, 2);
    if (t.empty()) return def;
    char* end = nullptr;
    unsigned long v = std::strtoul(t.c_str(), &end, 16);
    if (end == t.c_str()) return def;
    return static_cast<uint32_t>(v);
}

std::string to_hex(uint32_t v, int digits) {
    char buf[32];
    // `digits` is a minimum filled with zeros: 0x1d with 4 gives "001d", and longer values are not
    // cut.
    std::snprintf(buf, sizeof(buf), "%0*x", digits, v);
    return buf;
}

// ---- order --------------------------------------------------------------------------

bool natural_less(const std::string& a, const std::string& b) {
    if (a.empty()) return !b.empty();
    // Walks both texts side by side, comparing runs of digits by their numeric value and other
    // characters one at a time.
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            // Leading zeros are skipped, but one digit is left, so that "0" and "000" still
            // compare as a number.
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            size_t la = ie - is, lb = je - js;
            // Without leading zeros the longer run is the larger number: "usb2" comes before
            // "usb10" because 1 is less than 2 digits. Runs of equal length are compared as text,
            // so no conversion can overflow.
            if (la != lb) return la < lb;
            int c = a.compare(is, la, b, js, lb);
            if (c != 0) return c < 0;
            i = ie;
            j = je;
            continue;
        }
        // Comparing as signed char puts bytes from 0x80 up before ASCII and gives the same order
        // on platforms where plain char is unsigned.
        if (a[i] != b[j]) return static_cast<signed char>(a[i]) < static_cast<signed char>(b[j]);
        ++i;
        ++j;
    }
    // When one text is used up, the one with less left comes first. "a07" and "a7" both end here
    // with nothing left, so neither is less than the other.
    return a.size() - i < b.size() - j;
}

// ---- formatting ------------------------------------------------------------------------

void set_number_format(const std::string& decimal_sep, const std::string& group_sep) {
    // An empty decimal separator is ignored, since it would fuse whole part and decimals, whereas
    // an empty group separator is valid and turns grouping off.
    if (!decimal_sep.empty()) g_decimal = decimal_sep;
    g_group = group_sep;
}

std::string fmt_int(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(v));
    return apply_format(buf);
}

std::string fmt_double(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
    return apply_format(buf);
}

std::string fmt_percent(double v, int decimals) { return fmt_double(v, decimals) + " %"; }

std::string fmt_bytes(uint64_t bytes) {
    static const char* const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    return scaled(bytes, 1024.0, UNITS);
}

std::string fmt_bytes_si(uint64_t bytes) {
    static const char* const UNITS[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    return scaled(bytes, 1000.0, UNITS);
}

std::string fmt_bytes_both(uint64_t bytes) {
    // Below 1024 both notations would be plain bytes, so one is enough. 1500000 gives "1,43 MiB
    // (1,50 MB)" with the initial separators.
    if (bytes < 1024) return fmt_int(bytes) + " B";
    return fmt_bytes(bytes) + " (" + fmt_bytes_si(bytes) + ")";
}

std::string fmt_hz(uint64_t hz) {
    // Zero gives an empty text instead of "0 Hz"; fmt_khz and fmt_mhz pass that on. 3600000000
    // gives "3,60 GHz" and 800000000 gives "800 MHz".
    if (hz == 0) return "";
    if (hz > 999999999ULL) return fmt_double(static_cast<double>(hz) / 1e9, 2) + " GHz";
    if (hz > 999999ULL) return fmt_double(static_cast<double>(hz) / 1e6, 0) + " MHz";
    if (hz < 1000) return fmt_int(hz) + " Hz";
    return fmt_double(static_cast<double>(hz) / 1000.0, 0) + " kHz";
}

// Values past the 64-bit range print as the largest one instead of wrapping
// round to a small number (or, for a double, being undefined).
std::string fmt_khz(uint64_t khz) {
    // Dividing the limit tests for overflow before the multiplication happens.
    return fmt_hz(khz > UINT64_MAX / 1000 ? UINT64_MAX : khz * 1000ULL);
}

std::string fmt_mhz(double mhz) {
    // The negated comparison also catches NaN, which must not reach the cast below.
    if (!(mhz > 0)) return "";
    const double hz = mhz * 1000000.0 + 0.5;
    // The limit is 2 to the power 64, the first double that no longer fits; UINT64_MAX itself
    // cannot be represented as a double. The half added above makes the cast round.
    return fmt_hz(hz >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(hz));
}

std::string fmt_duration(uint64_t seconds) {
    unsigned long long d = seconds / 86400, h = (seconds % 86400) / 3600, m = (seconds % 3600) / 60,
                       s = seconds % 60;
    char buf[64];
    // Days appear only from 24 hours on: 7384 seconds give "02:03:04" and 93784 give "1 d
    // 02:03:04".
    if (seconds < 86400)
        std::snprintf(buf, sizeof(buf), "%02llu:%02llu:%02llu", h, m, s);
    else
        std::snprintf(buf, sizeof(buf), "%llu d %02llu:%02llu:%02llu", d, h, m, s);
    return buf;
}

std::string fmt_columns(const std::vector<std::string>& tokens, unsigned max_line_chars) {
    if (tokens.empty()) return "";
    size_t width = 0;
    for (const auto& t : tokens) width = std::max(width, t.size());
    // Each column is as wide as the longest token plus two blanks: a longest token of 6 and a
    // limit of 80 give 80 / 8 = 10 columns. The minimum of two columns below takes precedence over
    // the limit.
    size_t cols = max_line_chars / (width + 2);
    if (cols < 2) cols = 2;
    std::string out;
    for (size_t i = 0; i < tokens.size(); ++i) {
        out += tokens[i];
        bool last_of_line = i % cols == cols - 1;
        bool last = i + 1 == tokens.size();
        // The last token of a line and the very last one get no padding, so no line ends in filler
        // blanks.
        if (!last_of_line && !last) out.append(width + 2 - tokens[i].size(), ' ');
        if (!last && (i + 1) % cols == 0) out += '\n';
    }
    return out;
}

}  // namespace util
