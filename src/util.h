// Small helpers every reader of /proc and /sys stands on: file probes and
// readers, directory listings in natural order, string functions, parsers
// that hand back the caller's default, and the display formatters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace util {

// ---- file-system probes and link readers --------------------------------
bool path_exists(const std::string& path);  // lstat: a dangling link exists
bool is_dir(const std::string& path);       // stat: links followed
bool readable(const std::string& path);     // open(O_RDONLY|O_CLOEXEC) works
std::string read_link_full(const std::string& path);
std::string read_link_base(const std::string& path);

// The canonical path of `path` with every link resolved ("" when it cannot
// be resolved). Collectors use it where the kernel's link text alone does
// not say where a device hangs.
std::string real_path(const std::string& path);
// The program's own file as the kernel names it (/proc/self/exe, never
// below the root prefix), or "" when that cannot be read or names a file
// deleted since (an upgrade under the running program): nothing of ours to
// start again.
std::string own_program();

// ---- readers --------------------------------------------------------------
std::string read_file_raw(const std::string& path);
std::string read_file(const std::string& path);
std::vector<std::string> read_lines(const std::string& path);
std::vector<std::string> list_dir(const std::string& path, const std::string& prefix = "");

// The path a system call must be given for the absolute system path `path`.
// Identity in the program; only for calls that do not go through the
// readers above (statvfs, opendir of a live view and the like).
std::string sys_path(const std::string& path);

// ---- writer ----------------------------------------------------------------
// All of `data` into the open file `fd`, going on after short writes and
// interrupted calls; false when a write fails (a full disk, the file-size
// limit) or writes nothing.
bool write_all(int fd, const std::string& data);
// Replaces the file `path` with `text` in one step: a temporary file of its
// own beside it (path + ".XXXXXX", permissions `mode`), flushed, renamed over
// `path`, then the folder flushed, so a reader or a power cut finds the old
// file or the whole new one. False, with the temporary file removed, when
// any step fails; a file system that cannot flush at all (EINVAL) counts as
// flushed.
// A symbolic link at `path` is followed only when the caller or root owns
// it, and the file it names is replaced in that file's own folder; a link
// of anyone else is refused (false, nothing written). Written in place
// instead: a target that is no regular file (/dev/stdout, a pipe; one
// nobody reads fails at once), and a regular file whose folder takes no
// temporary file (then its mode narrowed to at most `mode`, truncated,
// written and flushed; left untouched when it cannot be narrowed).
bool replace_file(const std::string& path, const std::string& text, unsigned mode);

// ---- strings ---------------------------------------------------------------
std::string trim(const std::string& s);
std::string lower(const std::string& s);
bool starts_with(const std::string& s, const std::string& p);
bool ends_with(const std::string& s, const std::string& p);
std::string join(const std::vector<std::string>& v, const std::string& sep);
std::vector<std::string> split(const std::string& s, char sep);
// The pieces of `s` between runs of blanks and tabs, none of them empty (the
// columns of /proc/swaps, /proc/net/wireless and the like).
std::vector<std::string> split_blanks(const std::string& s);
// The kernel's octal escapes of /proc/self/mounts and /proc/swaps decoded:
// a backslash and three octal digits give one byte (\040 a blank, \134 a
// backslash); every other character, a lone backslash included, is kept.
std::string unescape_octal(const std::string& s);

// Text from the system made safe for the toolkit: every byte sequence that
// is not valid UTF-8 becomes U+FFFD, and so does every direction override,
// embedding and isolate (U+202A to U+202E, U+2066 to U+2069), which would
// let the text show itself in another order. Other text comes back unchanged.
std::string valid_utf8(const std::string& s);

// ---- parsers ---------------------------------------------------------------
uint64_t to_u64(const std::string& s, uint64_t def = 0);
int64_t to_i64(const std::string& s, int64_t def = 0);
double to_double(const std::string& s, double def = 0.0);
uint32_t parse_hex(const std::string& s, uint32_t def = 0);
std::string to_hex(uint32_t v, int digits);

// ---- order -------------------------------------------------------------------
bool natural_less(const std::string& a, const std::string& b);

// ---- display formatting -------------------------------------------------------
void set_number_format(const std::string& decimal_sep, const std::string& group_sep);
std::string fmt_int(uint64_t v);
std::string fmt_double(double v, int decimals);
std::string fmt_percent(double v, int decimals);
std::string fmt_bytes(uint64_t bytes);
std::string fmt_bytes_si(uint64_t bytes);
std::string fmt_bytes_both(uint64_t bytes);
std::string fmt_hz(uint64_t hz);
std::string fmt_khz(uint64_t khz);
std::string fmt_mhz(double mhz);
std::string fmt_duration(uint64_t seconds);
std::string fmt_columns(const std::vector<std::string>& tokens, unsigned max_line_chars);

}  // namespace util
