// Helpers shared by the tests: fixture roots for the file readers,
// temporary trees written from a table, and running the real program.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "util_seam.h"

namespace testing_support {

// Path of a fixture tree under tests/fixtures.
std::string fixture(const std::string& rel);
// Path of a file under ../shared/data ("" when the folder is absent).
std::string shared_data(const std::string& rel);

// Points the file readers at `root` for the lifetime of the object.
class ScopedRoot {
public:
    explicit ScopedRoot(const std::string& root) { util::seam::set_root_prefix(root); }
    ~ScopedRoot() { util::seam::set_root_prefix(""); }
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;
};

// Sets (or, for nullptr, removes) an environment variable for the lifetime
// of the object; the old value comes back at the end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// English texts and number separators ("." and "," unless given) for the
// lifetime of the object; the start-up separators come back at the end.
struct EnglishNumbers {
    explicit EnglishNumbers(const char* decimal = ".", const char* group = ",");
    ~EnglishNumbers();
    EnglishNumbers(const EnglishNumbers&) = delete;
    EnglishNumbers& operator=(const EnglishNumbers&) = delete;
};

// A temporary folder, removed with everything in it at the end.
class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    const std::string& path() const { return m_path; }
    // Writes `content` to path()/rel, creating the folders in between.
    void write(const std::string& rel, const std::string& content);
    void mkdir(const std::string& rel);
    // A symbolic link path()/rel pointing at `target` (taken as written).
    void link(const std::string& rel, const std::string& target);
    // Several files at once: {relative path, content}.
    void write_all(std::initializer_list<std::pair<std::string, std::string>> files);

private:
    std::string m_path;
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;      // exit status, or -1 when killed by a signal
    int signal = 0;       // the signal that ended it, or 0
};

// Runs `argv` (argv[0] an absolute path) with extra environment entries
// ("NAME=value"; "NAME" alone removes it), optional standard input, and
// waits at most timeout_s seconds (then kills it).
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              const std::string& input = "", int timeout_s = 60);

// The size at the start of a text as util::fmt_bytes prints it ("1,024 KiB",
// "1.33 GiB  (5.7 %)"), in bytes; -1 when the text starts with none.
double bytes_shown(std::string text);

// Unpacks the sample tarball (a .tar.bz2 of ../shared/data) into `into`
// and returns the folder it holds, named after the tarball without its
// ending; "" (with a test failure) when tar fails.
std::string unpack_sample(const std::string& tarball, const TempTree& into);

// Runs `fn` while the file readers record what they open, checks that no
// file was read more than once (a test failure per file), and returns how
// often each file was read.
std::map<std::string, int> expect_each_file_read_once(const std::function<void()>& fn);

// The built program.
std::string program();

// A child process that writes one byte into a pipe for every SIGTERM it gets
// and lives on; killed and reaped when the object goes.
struct TermCounter {
    pid_t pid = -1;
    int counter = -1;    // the pipe's read end
    uint64_t start = 0;  // its start time (stat field 22)

    TermCounter();
    ~TermCounter();
    TermCounter(const TermCounter&) = delete;
    TermCounter& operator=(const TermCounter&) = delete;
    // SIGTERMs seen until none came for `ms`; the first may take up to
    // `first_ms` (a busy machine runs the child's handler late).
    int terms(int ms, int first_ms = -1) const;
    bool alive() const;
};

}  // namespace testing_support
