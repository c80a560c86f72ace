// The command line of the built program: arguments → standard output,
// standard error, exit status and the file written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "end_process.h"
#include "hw/root_data.h"
#include "i18n.h"
#include "product.h"
#include "test_support.h"
#include "util.h"

namespace fs = std::filesystem;
using testing_support::program;
using testing_support::RunResult;
using testing_support::TempTree;
using testing_support::TermCounter;

namespace {

// A file that cannot be opened gives an empty string, which is_report then rejects, so a missing
// report shows up as a failed check.
std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would be found at every position and the
// string would keep growing.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

// Sets the language of the test process and leaves it set, so each expected text names its
// language anew. The program under test is a process of its own and takes its language from the
// environment it is given.
std::string text_in(const char* language, const char* key) {
    I18n::instance().set_language(language);
    return tr(key);
}

// Only the line after the name follows the language; the option list is the same text in both.
std::string help_in(const char* language) {
    return "Kestrova 1.0 \xE2\x80\x94 " + text_in(language, "about.comment") +
           "\n"
           "\n"
           "  (ohne Argument)      Fenster oeffnen\n"
           "  --report [DATEI]     kompletten Bericht ausgeben oder speichern\n"
           "  --version            Version ausgeben\n"
           "  --help               diese Hilfe\n";
}

// The start of a report in a language, up to the time.
std::string report_start(const char* language) {
    return "Kestrova \xE2\x80\x94 " + text_in(language, "report.title") + "\n" +
           text_in(language, "report.created") + ": ";
}

// Checks the frame of a report, not its contents: the translated start, exactly 19 characters of
// time up to the line end, then 72 dashes and a newline, 73 characters in all. The time itself is
// not read. If there is no line end, the first comparison fails and the second is not tried.
bool is_report(const std::string& text, const char* language) {
    const std::string start = report_start(language);
    if (text.compare(0, start.size(), start) != 0) return false;
    // The time and the rule below it.
    const size_t rule = text.find('\n', start.size());
    return rule == start.size() + 19 && text.compare(rule + 1, 73, std::string(72, '-') + "\n") == 0;
}

// The environment of every run: no display, no settings of the user, a
// known language.
std::vector<std::string> base_env(const std::string& home) {
    return {"DISPLAY", "WAYLAND_DISPLAY", "SNAP_USER_COMMON", "SNAP_NAME", "LANGUAGE", "LC_MESSAGES",
            "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
}

// Selects the check made on standard output. Window stands for a toolkit that could not start:
// nothing on standard output and some message on standard error.
enum class Out { Empty, Version, Help, HelpGerman, Report, ReportGerman, Written, Window };
enum class File { Absent, Report, Untouched };

TEST(CommandLine, Modes) {
    struct Case {
        std::vector<std::string> args;  // "{dir}" stands for a fresh folder
        std::vector<std::string> env;
        Out out;
        std::string err;
        int status;
        File file = File::Absent;  // what {dir}/out.txt holds afterwards
    };
    const std::string CANNOT = "Konnte {file} nicht schreiben\n";
    // The first known mode word decides and unknown words before it are skipped. --report takes
    // the next argument as its file unless that begins with a dash: "--report -x out.txt" prints
    // the report and leaves the file alone, while in "-r -v --report out.txt" the later --report
    // still supplies the file. An empty argument counts as a file name, one that cannot be
    // written.
    const std::vector<Case> cases = {
        {{"--version"}, {}, Out::Version, "", 0},
        {{"-v"}, {}, Out::Version, "", 0},
        {{"-v", "--help"}, {}, Out::Version, "", 0},
        {{"--help", "-v"}, {}, Out::Help, "", 0},
        {{"-h"}, {}, Out::Help, "", 0},
        {{"--help"}, {"LANGUAGE=de"}, Out::HelpGerman, "", 0},
        {{"unknown", "--version"}, {}, Out::Version, "", 0},
        {{"--version", "--root-collect"}, {}, Out::Version, "", 0},
        {{"--report"}, {}, Out::Report, "", 0},
        {{"-r"}, {}, Out::Report, "", 0},
        {{"unknown", "--report"}, {}, Out::Report, "", 0},
        {{"--report", "--version"}, {}, Out::Report, "", 0},
        {{"-r", "-v"}, {}, Out::Report, "", 0},
        {{"--report"}, {"LANGUAGE=de"}, Out::ReportGerman, "", 0},
        {{"--report", "{dir}/out.txt"}, {}, Out::Written, "", 0, File::Report},
        {{"-r", "{dir}/out.txt", "--version"}, {}, Out::Written, "", 0, File::Report},
        {{"-r", "-v", "--report", "{dir}/out.txt"}, {}, Out::Written, "", 0, File::Report},
        {{"--report", "-x", "{dir}/out.txt"}, {}, Out::Report, "", 0, File::Untouched},
        {{"--report", ""}, {}, Out::Empty, "Konnte  nicht schreiben\n", 1},
        {{"--report", "/dev/full"}, {}, Out::Empty, "Konnte /dev/full nicht schreiben\n", 1},
        {{"--report", "{dir}/missing/out.txt"}, {}, Out::Empty, "Konnte {dir}/missing/out.txt nicht schreiben\n", 1},
        // Window mode without a display: the toolkit cannot start.
        {{}, {"DISPLAY=", "WAYLAND_DISPLAY="}, Out::Window, "", 1},
        {{"--Version", "report"}, {"DISPLAY=", "WAYLAND_DISPLAY="}, Out::Window, "", 1},
    };
    for (const Case& c : cases) {
        TempTree dir;
        std::string shown;
        std::vector<std::string> argv = {program()};
        for (const std::string& a : c.args) {
            argv.push_back(replace_all(a, "{dir}", dir.path()));
            shown += " '" + a + "'";
        }
        SCOPED_TRACE("kestrova" + shown);
        const std::string out_file = dir.path() + "/out.txt";
        // Gives the run something to damage. In the other cases the folder starts out empty, so an
        // out.txt found afterwards was written by the program.
        if (c.file == File::Untouched) dir.write("out.txt", "old");
        std::vector<std::string> env = base_env(dir.path());
        // Appended after the base entries, so a case's LANGUAGE=de follows the bare LANGUAGE
        // there.
        env.insert(env.end(), c.env.begin(), c.env.end());

        const RunResult r = testing_support::run(argv, env, "", 120);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        switch (c.out) {
        case Out::Empty:
            EXPECT_EQ(r.out, "");
            break;
        case Out::Version:
            EXPECT_EQ(r.out, "Kestrova 1.0\n");
            break;
        case Out::Help:
            EXPECT_EQ(r.out, help_in("en"));
            break;
        case Out::HelpGerman:
            EXPECT_EQ(r.out, help_in("de"));
            break;
        case Out::Report:
            EXPECT_TRUE(is_report(r.out, "en")) << r.out.substr(0, 300);
            break;
        case Out::ReportGerman:
            EXPECT_TRUE(is_report(r.out, "de")) << r.out.substr(0, 300);
            break;
        case Out::Written:
            EXPECT_EQ(r.out, "Bericht geschrieben: " + out_file + "\n");
            break;
        case Out::Window:
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err, "");
            break;
        }
        // The toolkit's own wording is not fixed here, so the window cases only had to say
        // something; elsewhere standard error must match exactly, which for successful runs means
        // empty.
        if (c.out != Out::Window) EXPECT_EQ(r.err, replace_all(c.err, "{dir}", dir.path()));
        switch (c.file) {
        case File::Absent:
            EXPECT_FALSE(fs::exists(out_file));
            break;
        case File::Report:
            EXPECT_TRUE(is_report(read(out_file), "en"));
            break;
        case File::Untouched:
            EXPECT_EQ(read(out_file), "old");
            break;
        }
    }
}

TEST(CommandLine, ReportReplacesAnExistingFile) {
    TempTree dir;
    // One mebibyte, meant to be longer than the report. A program that wrote over the file without
    // truncating it would leave a tail of x behind its text.
    dir.write("out.txt", std::string(1 << 20, 'x'));
    const std::string file = dir.path() + "/out.txt";
    const RunResult r = testing_support::run({program(), "--report", file}, base_env(dir.path()));
    EXPECT_EQ(r.status, 0);
    const std::string text = read(file);
    EXPECT_TRUE(is_report(text, "en"));
    // Looks for 101 x in a row, since a report may well contain a single x.
    EXPECT_EQ(text.find('x' + std::string(100, 'x')), std::string::npos);
}

TEST(CommandLine, ReportToAFullStandardOutputFails) {
    TempTree dir;
    // The argument after the command string becomes $0, so the program's path needs no quoting
    // inside the script. exec replaces the shell, which makes the status the program's own. Writes
    // to /dev/full fail for lack of space, and with buffered output that may show only when the
    // buffer is flushed.
    const RunResult r = testing_support::run(
        {"/bin/sh", "-c", "exec \"$0\" --report > /dev/full", program()}, base_env(dir.path()));
    EXPECT_EQ(r.status, 1);
}

// A language whose locale the system lacks: the help still shows its dash
// and translated line, and the report's messages the file name as given.
TEST(CommandLine, TextsSurviveALocaleTheSystemLacks) {
    TempTree dir;
    std::vector<std::string> env = base_env(dir.path());
    // LC_ALL outranks LANG, so its bare name follows the value base_env gave it; otherwise the
    // unknown locale in LANG would not be the one that counts.
    env.insert(env.end(), {"LC_ALL", "LANG=xx_XX.UTF-8", "LANGUAGE=de"});

    RunResult r = testing_support::run({program(), "--help"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help_in("de"));

    // The two bytes are a ü in UTF-8. They have to come back unchanged in the message and name the
    // real file, although the locale asked for does not exist.
    const std::string file = dir.path() + "/bericht-\xC3\xBC.txt";
    r = testing_support::run({program(), "--report", file}, env, "", 120);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Bericht geschrieben: " + file + "\n");
    EXPECT_TRUE(is_report(read(file), "de"));

    // The folder was never created, so opening the file fails and the error message has to carry
    // the same non-ASCII path.
    const std::string missing = dir.path() + "/\xC3\xBC/out.txt";
    r = testing_support::run({program(), "--report", missing}, env, "", 120);
    EXPECT_EQ(r.status, 1);
    // Only the end is compared, which leaves room for other output on standard error before the
    // message.
    EXPECT_TRUE(util::ends_with(r.err, "Konnte " + missing + " nicht schreiben\n")) << r.err;
}

// The privileged child hands over exactly the exchange text this user's
// reads give, and its status says whether protected data was found.
TEST(CommandLine, RootCollectPrintsTheExchangeText) {
    TempTree dir;
    hw::RootData here;
    // The same reads made here, as the same user, give the expected text, so the test holds with
    // and without root rights. It counts on the data staying the same between the two reads.
    here.collect_as_root();
    const RunResult r = testing_support::run({program(), "--root-collect"}, base_env(dir.path()));
    EXPECT_EQ(r.out, here.serialize());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, here.available ? 0 : 1);
    hw::RootData parsed;
    // The text can be parsed as data exactly when the child reported success; text from a run that
    // found nothing is refused.
    EXPECT_EQ(parsed.parse(r.out), r.status == 0);
}

TEST(CommandLine, RootCollectWithoutRightsExitsWithOne) {
    // Only root can switch to another user with setpriv, so without root there is nothing to run.
    if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    TempTree dir;
    // setpriv gives up user, group and supplementary groups and then becomes the program, so the
    // status seen is the program's.
    const RunResult r = testing_support::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups", program(), "--root-collect"},
                                             base_env(dir.path()));
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 tests for a prefix. The version line is printed even
    // when nothing could be read, yet parse still refuses the text.
    EXPECT_EQ(r.out.rfind("V 1\n", 0), 0u) << r.out;
    hw::RootData parsed;
    EXPECT_FALSE(parsed.parse(r.out));
}

// ---- the privileged end of a process ------------------------------------------

TEST(EndProcessMode, TakesOnlyStrictDecimalNumbersInRange) {
    struct PidCase {
        const char* text;
        int pid_max;
        bool ok;
        int pid;
    };
    // The range is 1 to pid_max, both included: 4194304 passes and 4194305 does not. Signs,
    // blanks, leading zeros, hex and exponents are refused outright. A number too large for an
    // int, such as 2147483648, must be refused and not wrap round to some other pid.
    const PidCase pids[] = {
        {"1", 4194304, true, 1},          {"4123", 4194304, true, 4123},   {"4194304", 4194304, true, 4194304},
        {"4194305", 4194304, false, 0},   {"0", 4194304, false, 0},        {"", 4194304, false, 0},
        {"+12", 4194304, false, 0},       {"-12", 4194304, false, 0},      {" 12", 4194304, false, 0},
        {"12 ", 4194304, false, 0},       {"012", 4194304, false, 0},      {"0x1f", 4194304, false, 0},
        {"1e3", 4194304, false, 0},       {"2147483647", INT_MAX, true, INT_MAX},
        {"2147483648", INT_MAX, false, 0}, {"99999999999999999999999", INT_MAX, false, 0},
        {"5", 5, true, 5},                {"7", 5, false, 0},              {"17", 9, false, 0},
    };
    for (const auto& c : pids) {
        int pid = 0;
        EXPECT_EQ(end_process::parse_pid(c.text, c.pid_max, pid), c.ok) << "'" << c.text << "'";
        // The number is compared only for accepted text; what a refusal leaves in pid is not laid
        // down here.
        if (c.ok) EXPECT_EQ(pid, c.pid) << c.text;
    }
    struct StartCase {
        const char* text;
        bool ok;
        uint64_t start;
    };
    // Unlike a pid, a start time may be 0. The largest 64-bit value is accepted, and one more must
    // be refused, as wrapping would turn it into 0.
    const StartCase starts[] = {
        {"0", true, 0},
        {"98765", true, 98765},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"", false, 0},
        {"+1", false, 0},
        {"-1", false, 0},
        {"00", false, 0},
        {"1\n", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : starts) {
        uint64_t start = 0;
        EXPECT_EQ(end_process::parse_start(c.text, start), c.ok) << "'" << c.text << "'";
        if (c.ok) EXPECT_EQ(start, c.start) << c.text;
    }
}

// The built program in its privileged mode against a child of ours: any
// argument vector but exactly the mode word, a pid and its start time is
// refused with its own status and signals nothing; another start time or a
// process that has ended answer "gone"; the right pair gets one SIGTERM.
TEST(EndProcessMode, SignalsOnlyTheProcessItWasToldOf) {
    TempTree dir;
    TermCounter c;
    ASSERT_GT(c.pid, 0);
    ASSERT_NE(c.start, 0u);
    const std::string pid = std::to_string(c.pid), start = std::to_string(c.start);
    const std::string pid_max = util::trim(util::read_file("/proc/sys/kernel/pid_max"));
    // One above this system's own limit, because the limit itself is still a valid pid.
    const std::string beyond = std::to_string(util::to_u64(pid_max, 4194304) + 1);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const int BAD = end_process::EXIT_BAD_ARGUMENTS, GONE = end_process::EXIT_GONE;
    // 4294967297 is 2^32 + 1 and would turn into pid 1 if it were cut to 32 bits. The 22 zeros
    // push the start time past 64 bits. A start time off by one in either direction is well
    // formed, so it passes the argument checks and is answered with GONE.
    const std::vector<Case> cases = {
        {{"--end-process"}, BAD},
        {{"--end-process", pid}, BAD},
        {{"--end-process", pid, start, "extra"}, BAD},
        {{"--end-process", pid, start, ""}, BAD},
        {{"x", "--end-process", pid, start}, BAD},
        {{"--end-process", "+" + pid, start}, BAD},
        {{"--end-process", "-" + pid, start}, BAD},
        {{"--end-process", " " + pid, start}, BAD},
        {{"--end-process", pid + " ", start}, BAD},
        {{"--end-process", "0" + pid, start}, BAD},
        {{"--end-process", "0", start}, BAD},
        {{"--end-process", beyond, start}, BAD},
        {{"--end-process", "4294967297", start}, BAD},
        {{"--end-process", pid, "+" + start}, BAD},
        {{"--end-process", pid, start + "0000000000000000000000"}, BAD},
        {{"--end-process", pid, ""}, BAD},
        {{"--end-process", start, pid, "x"}, BAD},
        {{"--end-process", pid, std::to_string(c.start + 1)}, GONE},
        {{"--end-process", pid, std::to_string(c.start - 1)}, GONE},
        // The first mode word decides, as for every mode.
        {{"--version", "--end-process", pid, start}, 0},
    };
    for (const Case& k : cases) {
        std::vector<std::string> argv = {program()};
        std::string shown;
        for (const auto& a : k.args) {
            argv.push_back(a);
            shown += " '" + a + "'";
        }
        const RunResult r = testing_support::run(argv, base_env(dir.path()));
        EXPECT_EQ(r.status, k.status) << "kestrova" << shown;
        // The last case exits with 0 because --version comes first, and it prints the version; all
        // the others must stay silent on standard output.
        if (k.status != 0) EXPECT_EQ(r.out, "") << shown;
    }
    // Asked before the valid request below, so that a signal from any of the runs above cannot be
    // mistaken for the one expected there.
    EXPECT_EQ(c.terms(100), 0) << "a refused request signalled";

    RunResult r = testing_support::run({program(), "--end-process", pid, start}, base_env(dir.path()));
    EXPECT_EQ(r.status, end_process::EXIT_SIGNALLED);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(c.terms(300, 10000), 1);

    // A process that has ended (and been reaped) is gone.
    const pid_t ended = ::fork();
    // _exit skips the exit handlers and stream buffers the child inherited, which would otherwise
    // run or be flushed a second time.
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    // Read before the waitpid: until a child is reaped its /proc entry remains, even if it has
    // already exited. Afterwards the start time could no longer be learned.
    const uint64_t ended_start = end_process::start_time(ended);
    ::waitpid(ended, nullptr, 0);
    r = testing_support::run({program(), "--end-process", std::to_string(ended), std::to_string(ended_start)},
                             base_env(dir.path()));
    EXPECT_EQ(r.status, GONE);
}

// A process whose start time cannot be read is not confirmed as the one
// asked for, whatever start time the caller named: 0 used to match the
// unreadable file's answer and the process was signalled.
TEST(EndProcessMode, AnUnreadableStartTimeConfirmsNothing) {
    TermCounter c;
    ASSERT_GT(c.pid, 0);
    TempTree empty;  // no /proc below it: no stat file to read
    {
        // The other root lasts for this block only. The process itself is alive throughout, so it
        // is only the unreadable file that makes the answer ESRCH, the same as for a process that
        // has gone.
        testing_support::ScopedRoot root(empty.path());
        EXPECT_EQ(end_process::signal_if_same(c.pid, 0), ESRCH);
    }
    EXPECT_EQ(c.terms(300), 0);
    EXPECT_TRUE(c.alive());
}

// Run without the rights to signal the process: "not allowed".
TEST(EndProcessMode, WithoutTheRightsItIsNotAllowed) {
    if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    TempTree dir;
    TermCounter c;
    ASSERT_GT(c.pid, 0);
    // The pid and start time are the right ones, so the request gets past the argument and
    // identity checks, and only the kernel's refusal to let user 65534 signal a root process is
    // left to decide the status.
    const RunResult r = testing_support::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                              program(), "--end-process", std::to_string(c.pid),
                                              std::to_string(c.start)},
                                             base_env(dir.path()));
    EXPECT_EQ(r.status, end_process::EXIT_NOT_ALLOWED);
    EXPECT_EQ(c.terms(100), 0);
}

}  // namespace
