/*
 * Checks the util functions against fixed expectations: number and byte formatting, natural
 * ordering, string and UTF-8 handling, parsers, file readers and replace_file. Pure functions run
 * from tables of inputs and answers, while the file tests build a throwaway TempTree and compare
 * what is on disk afterwards. The separators, the root prefix and the read log are state shared by
 * the whole process, so each test that changes one puts it back before it ends. Work that needs
 * another user, a deleted program or a possible hang runs in a forked child that answers through
 * its exit status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"
#include "util.h"

using testing_support::ScopedRoot;
using testing_support::TempTree;

namespace {

// Restores the start-up separators after each formatting test.
struct NumberFormat {
    // Takes the decimal separator first, then the group separator. Both are process-wide, so they
    // hold for every util::fmt_ call until this object goes out of scope.
    NumberFormat(const std::string& d, const std::string& g) { util::set_number_format(d, g); }
    // Puts back the fixed pair, not whatever was set before. Two of these nested in one scope
    // would therefore leave the outer one without effect once the inner one ends.
    ~NumberFormat() { util::set_number_format(",", "."); }
};

// One formatting call with its text under both separator sets. fn is a plain function pointer, so
// its lambdas can capture nothing; the call is made anew in each pass and picks up the separators
// set at that moment.
struct FormatCase {
    const char* what;
    std::string (*fn)();
    const char* startup;
    const char* english;
};

const uint64_t U64_MAX = UINT64_MAX;

// Units are chosen before rounding: 1048575 bytes are 1023.999 KiB, so the text is 1.024 KiB and
// not 1 MiB, and 999999 Hz stays at 1.000 kHz. Scaled values below 1000 show three digits, as in
// 1,50, 16,0 and 466. 1000000 s is 11 days (950400 s) plus 49600 s, which is 13:46:40.
// 18446744073709552 kHz would be 385 Hz above the largest 64-bit value, so it is held there.
const FormatCase FORMAT_CASES[] = {
    {"int 1234567", [] { return util::fmt_int(1234567); }, "1.234.567", "1,234,567"},
    {"int 999", [] { return util::fmt_int(999); }, "999", "999"},
    {"double 1234.5678/2", [] { return util::fmt_double(1234.5678, 2); }, "1.234,57", "1,234.57"},
    {"double -1234.5/1", [] { return util::fmt_double(-1234.5, 1); }, "-1.234,5", "-1,234.5"},
    {"percent 42.26/1", [] { return util::fmt_percent(42.26, 1); }, "42,3 %", "42.3 %"},
    {"bytes 1023", [] { return util::fmt_bytes(1023); }, "1.023 B", "1,023 B"},
    {"bytes 1536", [] { return util::fmt_bytes(1536); }, "1,50 KiB", "1.50 KiB"},
    {"bytes 1048575", [] { return util::fmt_bytes(1048575); }, "1.024 KiB", "1,024 KiB"},
    {"bytes 500107862016", [] { return util::fmt_bytes(500107862016ULL); }, "466 GiB", "466 GiB"},
    {"bytes max", [] { return util::fmt_bytes(U64_MAX); }, "16,0 EiB", "16.0 EiB"},
    {"bytes_si 999999", [] { return util::fmt_bytes_si(999999); }, "1.000 kB", "1,000 kB"},
    {"both 1000", [] { return util::fmt_bytes_both(1000); }, "1.000 B", "1,000 B"},
    {"both 1024", [] { return util::fmt_bytes_both(1024); }, "1,00 KiB (1,02 kB)", "1.00 KiB (1.02 kB)"},
    {"both 500107862016", [] { return util::fmt_bytes_both(500107862016ULL); }, "466 GiB (500 GB)",
     "466 GiB (500 GB)"},
    {"hz 32768", [] { return util::fmt_hz(32768); }, "33 kHz", "33 kHz"},
    {"hz 999999", [] { return util::fmt_hz(999999); }, "1.000 kHz", "1,000 kHz"},
    {"hz 999999999", [] { return util::fmt_hz(999999999); }, "1.000 MHz", "1,000 MHz"},
    {"hz 2400000000", [] { return util::fmt_hz(2400000000ULL); }, "2,40 GHz", "2.40 GHz"},
    {"khz 3600000", [] { return util::fmt_khz(3600000); }, "3,60 GHz", "3.60 GHz"},
    {"mhz 799.999", [] { return util::fmt_mhz(799.999); }, "800 MHz", "800 MHz"},
    {"duration 3725", [] { return util::fmt_duration(3725); }, "01:02:05", "01:02:05"},
    {"duration 86400", [] { return util::fmt_duration(86400); }, "1 d 00:00:00", "1 d 00:00:00"},
    {"duration 1000000", [] { return util::fmt_duration(1000000); }, "11 d 13:46:40", "11 d 13:46:40"},
    {"hz 0", [] { return util::fmt_hz(0); }, "", ""},
    {"mhz 0", [] { return util::fmt_mhz(0); }, "", ""},
    {"mhz -5", [] { return util::fmt_mhz(-5); }, "", ""},
    {"negative zero", [] { return util::fmt_double(-0.25, 0); }, "-0", "-0"},
    // Frequencies past the 64-bit range of hertz stop at its largest value.
    {"khz past 64 bits", [] { return util::fmt_khz(18446744073709552ULL); }, "18.446.744.073,71 GHz",
     "18,446,744,073.71 GHz"},
    {"mhz past 64 bits", [] { return util::fmt_mhz(1e300); }, "18.446.744.073,71 GHz", "18,446,744,073.71 GHz"},
    {"mhz infinite", [] { return util::fmt_mhz(HUGE_VAL); }, "18.446.744.073,71 GHz", "18,446,744,073.71 GHz"},
};

// The start-up pass has to come first, because the English separators stay in force from their
// declaration to the end of the test. It also relies on earlier tests having restored theirs.
TEST(Format, TableWithStartupAndEnglishSeparators) {
    for (const auto& c : FORMAT_CASES) EXPECT_EQ(c.fn(), c.startup) << c.what << " (start-up)";
    NumberFormat en(".", ",");
    for (const auto& c : FORMAT_CASES) EXPECT_EQ(c.fn(), c.english) << c.what << " (English)";
}

TEST(Format, MultiByteAndEmptyGroupSeparators) {
    {
        // U+202F takes three bytes in UTF-8, so this fails if the group separator is ever handled
        // as a single char.
        NumberFormat fr(",", "\u202F");
        EXPECT_EQ(util::fmt_int(1234567), "1\u202F234\u202F567");
        EXPECT_EQ(util::fmt_double(1234.5, 1), "1\u202F234,5");
        EXPECT_EQ(util::fmt_bytes(1048575), "1\u202F024 KiB");
    }
    {
        NumberFormat none(".", "");
        EXPECT_EQ(util::fmt_int(1234567), "1234567");
    }
    {
        // An empty decimal separator keeps the old one but still sets the group.
        NumberFormat keep("", " ");
        // The comma expected here is the one the destructor of the previous block put back; the
        // "." of that block must not survive into this one.
        EXPECT_EQ(util::fmt_double(1234.5, 1), "1 234,5");
    }
}

// Cells are padded to the longest entry, with two spaces between columns and none after the last.
// In a width of 10, two columns of 3 take 8 and a third would need 13, so the rows hold two; at 78
// all five fit in 23. A width of 0 still gives two columns.
TEST(Format, Columns) {
    std::vector<std::string> t = {"fpu", "vme", "de", "pse", "tsc"};
    EXPECT_EQ(util::fmt_columns(t, 10), "fpu  vme\nde   pse\ntsc");
    EXPECT_EQ(util::fmt_columns(t, 78), "fpu  vme  de   pse  tsc");
    EXPECT_EQ(util::fmt_columns(t, 0), "fpu  vme\nde   pse\ntsc");
    EXPECT_EQ(util::fmt_columns({"only"}, 78), "only");
    EXPECT_EQ(util::fmt_columns({}, 78), "");
}

// Runs of digits compare by their value and other characters by byte. Each pair is tried both ways
// round, so false in both directions means the two names rank as equal, as x09 and x9 do: leading
// zeros do not count, and a sort may leave such names in either order.
TEST(NaturalOrder, Pairs) {
    struct Case {
        const char* a;
        const char* b;
        bool a_less;
        bool b_less;
    };
    const Case cases[] = {
        {"", "", false, false},
        {"", "a", true, false},
        {"x9", "x10", true, false},
        {"x09", "x9", false, false},
        {"a01", "a1", false, false},
        {"x", "x0", true, false},
        {"a1", "ab", true, false},
        {"cpu2", "cpu10", true, false},
        {"sda", "sda1", true, false},
        {"hwmon9", "hwmon10", true, false},
        {"B", "a", true, false},
        {"\xC3\xA9t\xC3\xA9", "zeta", true, false},  // UTF-8 bytes sort before ASCII
        {"card007", "card7x", true, false},
        {"a000", "a0", false, false},
        {"18446744073709551616999", "2", false, true},  // runs longer than 64 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::natural_less(c.a, c.b), c.a_less) << c.a << " < " << c.b;
        EXPECT_EQ(util::natural_less(c.b, c.a), c.b_less) << c.b << " < " << c.a;
    }
}

TEST(Strings, SplitJoinTrimLower) {
    using V = std::vector<std::string>;
    // split keeps empty fields, so n separators give n + 1 fields and an empty text gives one
    // empty field. split_blanks below drops them, and a text of blanks alone gives an empty list.
    EXPECT_EQ(util::split("", ','), V{""});
    EXPECT_EQ(util::split("a,", ','), (V{"a", ""}));
    EXPECT_EQ(util::split(",,", ','), (V{"", "", ""}));
    EXPECT_EQ(util::split("a,b", ','), (V{"a", "b"}));
    EXPECT_EQ(util::split_blanks(" \t/dev/sda2  partition\t8388604 \t 0 -2 "),
              (V{"/dev/sda2", "partition", "8388604", "0", "-2"}));
    EXPECT_TRUE(util::split_blanks(" \t ").empty());
    EXPECT_EQ(util::join({}, ", "), "");
    EXPECT_EQ(util::join({"x"}, ", "), "x");
    EXPECT_EQ(util::join({"x", "y", "z"}, "-"), "x-y-z");
    // The length is passed explicitly because a NUL would otherwise end the literal. trim takes
    // NUL bytes off both ends along with white space.
    EXPECT_EQ(util::trim(std::string("\0\n", 2)), "");
    EXPECT_EQ(util::trim(std::string("\0 a b\r\n\0", 8)), "a b");
    EXPECT_EQ(util::trim(" \t\v\f"), "");
    // Only ASCII letters change; the two bytes of the accented capital pass through, which keeps
    // the text valid UTF-8.
    EXPECT_EQ(util::lower("NVMe \xC3\x89"), "nvme \xC3\x89");
    EXPECT_TRUE(util::starts_with("abc", ""));
    EXPECT_FALSE(util::starts_with("ab", "abc"));
    EXPECT_TRUE(util::ends_with("abc", "bc"));
    EXPECT_FALSE(util::ends_with("c", "bc"));
}

TEST(Strings, ValidUtf8) {
    EXPECT_EQ(util::valid_utf8("plain"), "plain");
    EXPECT_EQ(util::valid_utf8("\xE2\x9A\xA0 \xF0\x9F\x96\xA5"), "\xE2\x9A\xA0 \xF0\x9F\x96\xA5");
    // The literal is split because "\xFFb" would be read as one longer hex escape.
    EXPECT_EQ(util::valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // Neither byte can begin a character, so each gets its own U+FFFD. The surrogate and the cut
    // sequence below are replaced as a whole, with one mark for three and for two bytes.
    EXPECT_EQ(util::valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    EXPECT_EQ(util::valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD");          // surrogate
    EXPECT_EQ(util::valid_utf8("x\xE2\x9A"), "x\xEF\xBF\xBD");            // cut at the end
}

TEST(Parsers, Numbers) {
    EXPECT_EQ(util::to_u64(" 42\n", 7), 42u);
    EXPECT_EQ(util::to_u64("abc", 7), 7u);
    EXPECT_EQ(util::to_u64("", 7), 7u);
    // Reading stops at the first character that is no digit, so a value with its unit behind it
    // parses. Without any digit the default comes back.
    EXPECT_EQ(util::to_u64("12 kB", 7), 12u);
    // A number too large for 64 bits gives the default, not the largest value.
    EXPECT_EQ(util::to_u64("99999999999999999999999", 7), 7u);
    // A minus sign is accepted and the value wraps round, so -1 arrives as the largest 64-bit
    // number and not as the default 7.
    EXPECT_EQ(util::to_u64("-1", 7), UINT64_MAX);
    EXPECT_EQ(util::to_i64("-5", 0), -5);
    EXPECT_EQ(util::to_i64("x", -9), -9);
    EXPECT_DOUBLE_EQ(util::to_double(" 1.5e3 ", 0), 1500.0);
    EXPECT_DOUBLE_EQ(util::to_double("n/a", 2.5), 2.5);
    // The two calls have different defaults, so they cannot agree merely because both failed to
    // parse.
    EXPECT_EQ(util::parse_hex("0X1AF4", 0), util::parse_hex("1af4", 1));
    EXPECT_EQ(util::parse_hex("1af4", 0), 0x1af4u);
    EXPECT_EQ(util::parse_hex("0x", 9), 9u);
    // Nine digits are more than 32 bits hold; the low 32 bits stay and the leading 1 is lost.
    EXPECT_EQ(util::parse_hex("123456789", 0), 0x23456789u);
    EXPECT_EQ(util::parse_hex("zz", 3), 3u);
    EXPECT_EQ(util::to_hex(5, 2), "05");
    // The width is a minimum: shorter numbers are filled with zeros, longer ones are not cut.
    EXPECT_EQ(util::to_hex(0x12345, 4), "12345");
    EXPECT_EQ(util::to_hex(0xABC, 4), "0abc");
}

TEST(Files, ReadersProbesAndListings) {
    TempTree t;
    t.write("plain", "value\n");
    t.write("nofinal", "a\n\nb");
    t.write("onefinal", "a\n");
    t.write("crlf", "x\r\ny\r\n");
    t.write("nul", std::string("text\0\n", 6));
    t.mkdir("dir/sub");
    for (const char* n : {"card10", "card1", "card2", "renderD128", ".hidden"}) t.write(std::string("dir/") + n, "");
    t.link("dangling", "/nonexistent/target");
    // This target does not exist inside the tree. That is enough for the two read_link functions,
    // which report the link's text without following it.
    t.link("lo", "../../devices/virtual/net/lo");
    t.link("rel", "plain");
    const std::string p = t.path() + "/";

    using V = std::vector<std::string>;
    EXPECT_EQ(util::read_file(p + "plain"), "value");
    EXPECT_EQ(util::read_file_raw(p + "plain"), "value\n");
    EXPECT_EQ(util::read_file(p + "nul"), "text");
    EXPECT_EQ(util::read_file(p + "missing"), "");
    // A last line without a newline still counts, and a final newline adds no empty line after it.
    // Carriage returns are kept, as the crlf case shows.
    EXPECT_EQ(util::read_lines(p + "nofinal"), (V{"a", "", "b"}));
    EXPECT_EQ(util::read_lines(p + "onefinal"), V{"a"});
    EXPECT_EQ(util::read_lines(p + "crlf"), (V{"x\r", "y\r"}));
    EXPECT_TRUE(util::read_lines(p + "missing").empty());

    // path_exists looks at the link itself, so a dangling link exists, while is_dir and readable
    // follow it and fail.
    EXPECT_TRUE(util::path_exists(p + "dangling"));
    EXPECT_FALSE(util::is_dir(p + "dangling"));
    EXPECT_FALSE(util::readable(p + "dangling"));
    EXPECT_TRUE(util::readable(p + "rel"));
    EXPECT_TRUE(util::is_dir(p + "dir"));
    EXPECT_EQ(util::read_link_base(p + "lo"), "lo");
    EXPECT_EQ(util::read_link_full(p + "lo"), "../../devices/virtual/net/lo");
    EXPECT_EQ(util::read_link_base(p + "plain"), "");
    EXPECT_EQ(util::read_link_full(p + "plain"), "");

    // The listing comes in natural order, card2 before card10, and includes hidden names but not
    // "." and "..". The leftovers check further down depends on the hidden names.
    EXPECT_EQ(util::list_dir(p + "dir"), (V{".hidden", "card1", "card2", "card10", "renderD128", "sub"}));
    EXPECT_EQ(util::list_dir(p + "dir", "card"), (V{"card1", "card2", "card10"}));
    EXPECT_TRUE(util::list_dir(p + "nowhere").empty());
}

TEST(Files, RootPrefixSeamMapsAbsolutePathsOnly) {
    TempTree t;
    t.write("sys/class/net/eth0/mtu", "1500\n");
    t.link("sys/class/net/eth0/device", "../../../devices/pci0000:00/0000:00:03.0");
    t.mkdir("sys/devices/pci0000:00/0000:00:03.0");
    {
        ScopedRoot root(t.path());
        EXPECT_EQ(util::read_file("/sys/class/net/eth0/mtu"), "1500");
        EXPECT_EQ(util::list_dir("/sys/class/net"), std::vector<std::string>{"eth0"});
        // The answer has the fixture's prefix taken off again, so it can be passed straight back
        // to the other functions.
        EXPECT_EQ(util::real_path("/sys/class/net/eth0/device"), "/sys/devices/pci0000:00/0000:00:03.0");
        EXPECT_EQ(util::sys_path("/sys"), t.path() + "/sys");
        std::vector<std::string> log;
        // The log is a pointer to the local vector above, so it must be set back to nullptr before
        // that vector goes away. Only the read that succeeded is recorded, under the name asked
        // for and without the root prefix.
        util::seam::set_read_log(&log);
        util::read_file("/sys/class/net/eth0/mtu");
        util::read_file("/sys/class/net/eth0/nothing");
        util::seam::set_read_log(nullptr);
        EXPECT_EQ(log, std::vector<std::string>{"/sys/class/net/eth0/mtu"});
    }
    // The prefix ended with the ScopedRoot in the block above.
    EXPECT_EQ(util::sys_path("/sys"), "/sys");
}

// real_path answers in the fixture's own terms: a link that leaves the
// fixture resolves to nothing, also into a sibling whose name merely starts
// with the fixture's, and a fixture reached through a link still resolves.
TEST(Files, RealPathStaysInsideTheRoot) {
    TempTree t;
    t.mkdir("fix/sys/devices/dev0");
    t.mkdir("fix2/sys");
    t.link("fix/sys/inside", "devices/dev0");
    // From fix/sys this climbs to the tree's top and enters fix2. As plain text that path begins
    // with the root "<tree>/fix", so comparing strings without regard to the next slash would
    // wrongly accept it.
    t.link("fix/sys/sibling", "../../fix2/sys");
    t.link("fix/sys/outside", "../..");
    t.link("alias", "fix");
    // Through the alias, resolved paths begin with <tree>/fix and not with the root as given, so
    // the root has to be resolved too before its prefix is taken off.
    for (const char* root : {"/fix", "/alias"}) {
        SCOPED_TRACE(root);
        ScopedRoot r(t.path() + root);
        EXPECT_EQ(util::real_path("/sys/inside"), "/sys/devices/dev0");
        EXPECT_EQ(util::real_path("/sys"), "/sys");
        EXPECT_EQ(util::real_path("/"), "/");
        EXPECT_EQ(util::real_path("/sys/sibling"), "");
        EXPECT_EQ(util::real_path("/sys/outside"), "");
        EXPECT_EQ(util::real_path("/sys/missing"), "");
    }
}

}  // namespace

namespace {

// The program's own file, and none once it was deleted under the running
// program: a copy of this test, started from an open file and then
// removed, asks for its own.
TEST(Files, OwnProgramIsGoneOnceDeleted) {
    // This branch runs only in the copy started below, which finds the variable in its
    // environment. It must come before everything else, or the copy would go on to make and start
    // a copy of itself.
    if (std::getenv("KESTROVA_OWN_PROGRAM_CHILD")) _exit(util::own_program().empty() ? 0 : 1);
    const std::string self = util::own_program();
    ASSERT_FALSE(self.empty());
    struct stat mine {}, named {};
    ASSERT_EQ(stat("/proc/self/exe", &mine), 0);
    ASSERT_EQ(stat(self.c_str(), &named), 0);
    // Equal inodes show that the path names the very file that is running.
    EXPECT_EQ(named.st_ino, mine.st_ino);

    TempTree t;
    const std::string copy = t.path() + "/copy";
    // Read raw, because the trimming of read_file could remove bytes from the end of the program.
    t.write("copy", util::read_file_raw(self));
    ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
    const int fd = open(copy.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the file's contents alive after its name is gone, so the child can
    // still be started from it.
    ASSERT_EQ(unlink(copy.c_str()), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The same text fills argv[0], where the program's name is expected, and argv[1], where
        // gtest looks for its options. The filter keeps the copy to this one test.
        char filter[] = "--gtest_filter=Files.OwnProgramIsGoneOnceDeleted";
        char* argv[] = {filter, filter, nullptr};
        char child[] = "KESTROVA_OWN_PROGRAM_CHILD=1";
        char* envp[] = {child, nullptr};
        fexecve(fd, argv, envp);
        // Reached only when fexecve fails, since it does not return on success.
        _exit(2);
    }
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the deleted file was named, 2: the copy could not start";
}

TEST(Parsers, NonFiniteNumbersAreNoReading) {
    // strtod reads all of these; none is a value a sensor or counter has.
    const char* const texts[] = {"nan", "NaN", "-nan", " nan\n", "nan(0x1)", "inf", "-inf", "+INF",
                                 "infinity", "1e999", "-1e999"};
    // -7.5 is not what any of these texts stand for, so getting it back proves that the default
    // was used. 1e999 overflows to infinity, while 1e308 below is still finite and has to pass.
    for (const char* t : texts) EXPECT_DOUBLE_EQ(util::to_double(t, -7.5), -7.5) << t;
    EXPECT_DOUBLE_EQ(util::to_double("1e308", 0), 1e308);
    EXPECT_DOUBLE_EQ(util::to_double("-0.5", 1), -0.5);
}

TEST(Strings, DirectionControlsAreReplaced) {
    // Embeddings, overrides and isolates reorder what is shown around them
    // ("evil\u202Etxt.exe" shows as "evilexe.txt"); the marks and spaces
    // next to them in the code table are ordinary text.
    const char* const controls[] = {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E",
                                    "\u2066", "\u2067", "\u2068", "\u2069"};
    // All three bytes of a control become a single U+FFFD. The third byte is printed on failure
    // because the first is the same for all of them; the mask keeps a signed char from turning
    // into a huge number.
    for (const char* c : controls)
        EXPECT_EQ(util::valid_utf8(std::string("a") + c + "b"), "a\xEF\xBF\xBD" "b") << util::to_hex(c[2] & 0xFF, 2);
    // Several of these sit directly beside a replaced range: U+2029 and U+202F around the first,
    // U+2065 and U+206A around the second. A range check that is off by one fails here.
    for (const char* kept : {"\u200F", "\u2029", "\u202F", "\u2065", "\u206A", "\u2060"})
        EXPECT_EQ(util::valid_utf8(std::string("a") + kept + "b"), std::string("a") + kept + "b");
    EXPECT_EQ(util::valid_utf8("sleep \u202E0001 \u2066x\u2069"), "sleep \xEF\xBF\xBD" "0001 \xEF\xBF\xBDx\xEF\xBF\xBD");
}

const uid_t NOBODY = 65534;

// `fn` run in a child process as the user `uid` (only root can switch);
// its answer as 1 or 0, or -1 when the child could not become that user.
int as_user(uid_t uid, const std::function<bool()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The user id has to change last: once it is given up, the process may no longer change
        // its groups. The child leaves through _exit, so it runs none of the exit handlers it
        // inherited from the test program.
        if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
        _exit(fn() ? 1 : 0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child ended by a signal also gives -1, which matches neither expected answer and so fails
    // the caller's check.
    return WIFEXITED(st) && WEXITSTATUS(st) < 2 ? WEXITSTATUS(st) : -1;
}

std::string slurp(const std::string& path) { return util::read_file_raw(path); }

bool is_link(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Tells writing in place from replacing: a file renamed over the old one brings its own inode. 0
// stands for a missing file.
ino_t inode_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Permission bits only, with the file type masked off; lstat reports on a link itself, not on its
// target.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What stands in a folder besides the names given: temporary files left over.
std::vector<std::string> leftovers(const std::string& dir, std::vector<std::string> expected) {
    // Expected names need not be present, so one list can serve cases that create different files.
    std::vector<std::string> left;
    for (const std::string& n : util::list_dir(dir))
        if (std::find(expected.begin(), expected.end(), n) == expected.end()) left.push_back(n);
    return left;
}

// Where a report or the settings land when a link stands at the name: a
// link of the caller's own (or root's) is followed and the file it names is
// replaced in its own folder; anyone else's is refused and nothing written.
TEST(ReplaceFile, SymbolicLinkAtTheTarget) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        bool needs_root;
        uid_t caller;  // runs replace_file as this user
        std::function<void(TempTree&)> prepare;
        bool ok;
        const char* victim_after;  // data/victim afterwards
    };
    const uid_t me = geteuid();
    // lchown changes the owner of a link itself; chown would change the file it points to.
    auto owned = [](const std::string& p, uid_t uid) {
        if (lchown(p.c_str(), uid, uid) != 0) ADD_FAILURE() << "lchown " << p;
    };
    const std::vector<Case> cases = {
        {"the caller's own link into another folder", false, me,
         [](TempTree& t) { t.link("shared/report.txt", "../data/victim"); }, true, "new text\n"},
        {"the caller's own link, by absolute name, through a second own link", false, me,
         [](TempTree& t) {
             t.link("shared/hop", t.path() + "/data/victim");
             t.link("shared/report.txt", "hop");
         },
         true, "new text\n"},
        {"root's link followed by a user", true, NOBODY,
         [&](TempTree& t) {
             t.link("shared/report.txt", "../data/victim");
             // The folder must belong to the user as well, because the new file is first made in
             // it and then takes the old one's place.
             owned(t.path() + "/data", NOBODY);
             owned(t.path() + "/data/victim", NOBODY);
         },
         true, "new text\n"},
        {"another user's link in a shared folder, written by root", true, 0,
         [&](TempTree& t) {
             t.link("shared/report.txt", "../data/victim");
             owned(t.path() + "/shared/report.txt", NOBODY);
         },
         false, "old text\n"},
        {"another user's link behind one of the caller's own", true, 0,
         [&](TempTree& t) {
             // The first link is the caller's own and only the second is foreign, so checking the
             // owner of the first link alone would let this through.
             t.link("shared/planted", "../data/victim");
             owned(t.path() + "/shared/planted", NOBODY);
             t.link("shared/report.txt", "planted");
         },
         false, "old text\n"},
        {"a link loop", false, me,
         [](TempTree& t) {
             t.link("shared/report.txt", "loop");
             t.link("shared/loop", "report.txt");
         },
         false, "old text\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Changing owners and switching users need root, so an ordinary run leaves these cases
        // out.
        if (c.needs_root && !root) continue;
        TempTree t;
        // Lets the other user pass through the tree's top folder; otherwise a refusal could come
        // from the folder and not from the link check.
        chmod(t.path().c_str(), 0755);
        t.write("data/victim", "old text\n");
        t.mkdir("shared");
        // Writable by everyone with the sticky bit, as /tmp commonly is: anyone can place a link
        // here, but others cannot remove it.
        chmod((t.path() + "/shared").c_str(), 01777);
        c.prepare(t);
        const std::string link = t.path() + "/shared/report.txt";
        const std::string link_text = util::read_link_full(link);
        const int ok = as_user(c.caller, [&] { return util::replace_file(link, "new text\n", 0644); });
        EXPECT_EQ(ok, c.ok ? 1 : 0);
        EXPECT_EQ(slurp(t.path() + "/data/victim"), c.victim_after);
        EXPECT_TRUE(is_link(link)) << "the link itself was replaced";
        EXPECT_EQ(util::read_link_full(link), link_text);
        // Both folders are searched, since a temporary file could have been made beside the link
        // or beside its target.
        EXPECT_EQ(leftovers(t.path() + "/data", {"victim"}), std::vector<std::string>{});
        EXPECT_EQ(leftovers(t.path() + "/shared", {"report.txt", "hop", "planted", "loop"}),
                  std::vector<std::string>{});
    }

    // An own link to a name not there yet creates the file it names.
    TempTree t;
    t.link("report.txt", "new/made.txt");
    t.mkdir("new");
    EXPECT_TRUE(util::replace_file(t.path() + "/report.txt", "made\n", 0600));
    EXPECT_EQ(slurp(t.path() + "/new/made.txt"), "made\n");
    EXPECT_EQ(mode_of(t.path() + "/new/made.txt"), 0600u);
    EXPECT_TRUE(is_link(t.path() + "/report.txt"));
}

// Targets written in place: what is no regular file (a pipe, a device), and
// a writable file in a folder that takes no temporary file.
TEST(ReplaceFile, WrittenInPlaceWhereNothingCanBeReplaced) {
    TempTree t;
    chmod(t.path().c_str(), 0755);

    // A FIFO stays a FIFO, and its reader gets the text.
    const std::string fifo = t.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader end is open first, so the writer's open does not wait;
    // the text (far below a pipe's buffer) is there once the call returns.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(util::replace_file(fifo, "through the pipe\n", 0644));
    char buf[64] = "";
    const ssize_t n = read(reader, buf, sizeof buf);
    close(reader);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "through the pipe\n");
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(leftovers(t.path(), {"fifo"}), std::vector<std::string>{});

    // A FIFO nobody reads fails at once instead of waiting for a reader
    // (in a child, so that a wait ends it instead of the suite).
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // If the open waits for a reader, the alarm kills the child, WIFEXITED turns false and the
        // parent reports it. The exit status is 1 when replace_file claims success, so 0 is the
        // wanted answer.
        alarm(60);
        _exit(util::replace_file(fifo, "nobody reads this\n", 0644) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "still waiting for a reader";
    if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 0) << "reported success";
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Making device nodes and giving files to another user need root, so an ordinary run ends
    // here.
    if (geteuid() != 0) return;
    // Devices: written, failing where the device refuses, and never
    // replaced. Nodes of their own here, so that a fault replaces no device
    // of the system.
    for (const auto& [name, minor, ok] : {std::tuple{"null", 3, true}, std::tuple{"full", 7, false}}) {
        SCOPED_TRACE(name);
        const std::string dev = t.path() + "/" + name;
        ASSERT_EQ(mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, minor)), 0);
        EXPECT_EQ(util::replace_file(dev, "to the device\n", 0644), ok);
        ASSERT_EQ(lstat(dev.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    EXPECT_EQ(leftovers(t.path(), {"fifo", "null", "full"}), std::vector<std::string>{});

    // Root's folder, files the user may write: no temporary file can be
    // made there.
    struct Case {
        const char* what;
        uid_t owner;
        mode_t file_mode;
        unsigned mode;  // asked for
        bool ok;
        const char* after;
        mode_t mode_after;
    };
    // Where writing succeeds, the file ends with only those permission bits that it had and that
    // were asked for: 0644 with 0600 gives 0600, and so does 0600 with 0644. In the refused cases
    // both text and mode stay as they were, so the decision has to fall before the file is
    // emptied.
    const Case cases[] = {
        {"the user's own file, narrowed to what was asked", NOBODY, 0644, 0600, true, "short\n", 0600},
        {"the user's own file keeps a narrower mode", NOBODY, 0600, 0644, true, "short\n", 0600},
        {"a file the user may not write", NOBODY, 0444, 0644, false, "an older and longer text\n", 0444},
        // Only its owner may narrow it: never left more open than asked.
        {"root's file open to all, asked narrower", 0, 0666, 0600, false, "an older and longer text\n", 0666},
        {"root's file open to all, asked no narrower", 0, 0666, 0666, true, "short\n", 0666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree d;
        chmod(d.path().c_str(), 0755);
        // The old text is longer than the new one, so a write that does not cut the file would
        // leave a visible tail.
        d.write("report.txt", "an older and longer text\n");
        const std::string file = d.path() + "/report.txt";
        ASSERT_EQ(chown(file.c_str(), c.owner, c.owner), 0);
        chmod(file.c_str(), c.file_mode);
        const ino_t before = inode_of(file);
        EXPECT_EQ(as_user(NOBODY, [&] { return util::replace_file(file, "short\n", c.mode); }), c.ok ? 1 : 0);
        EXPECT_EQ(slurp(file), c.after);
        // The same inode before and after proves that the file was written in place, or left alone
        // where the write was refused.
        EXPECT_EQ(inode_of(file), before);
        EXPECT_EQ(mode_of(file), c.mode_after);
        EXPECT_EQ(leftovers(d.path(), {"report.txt"}), std::vector<std::string>{});
    }
}

}  // namespace
