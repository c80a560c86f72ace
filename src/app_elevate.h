// Pieces of the privileged collection, of ending another user's process and
// of saving that need no window: finding the runner, starting it without
// waiting, choosing the runner's outcome and replacing a file safely.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace elevate {

// A program that runs another as root: its absolute path and the argument
// that goes before the program's own path ("" for none).
struct Runner {
    std::string path;
    std::string extra;
};

// The runners in the order they are tried, pkexec then sudo with "-n", each
// at its fixed places (/usr/bin, /bin) first and otherwise where the search
// path has it (some systems keep their setuid programs in a wrapper
// folder); always by an absolute path. Those found nowhere are left out.
std::vector<Runner> find_runners();

// The argument vector that starts `args` through `r`.
std::vector<std::string> runner_argv(const Runner& r, const std::vector<std::string>& args);

// How a child started by `start` ended.
struct Answer {
    bool spawned = false;  // it could be started; otherwise `err` holds the reason
    bool exited = false;   // it exited normally, with `status`
    int status = -1;
    std::string out;       // its standard output, byte for byte
    std::string err;       // its standard error output
};

// Starts the argument vector `argv` (an absolute path first; no shell, no
// search of PATH) and returns at once; `done` gets the answer from the main
// loop once the child has ended and closed its output. A child that cannot
// be started is answered before `start` returns. Whoever may be gone by the
// time the answer comes checks for itself in `done`.
void start(const std::vector<std::string>& argv, std::function<void(const Answer&)> done);

// What one run of a runner (pkexec, sudo) came to.
enum class Outcome {
    Accepted,   // exit 0 and the exchange text was accepted
    Cancelled,  // exit 126: the user dismissed the prompt
    Failed,     // the child ran and answered: stop with this failure
    TryNext,    // no answer from this runner (not runnable, 127, garbage)
};

// `spawned`: the child could be started; `exited`/`status`: it exited
// normally with that status; `accepted`: its text was parsed and accepted;
// `exchange`: its standard output is an exchange text at all (begins with
// the version line), so the child itself ran.
Outcome classify(bool spawned, bool exited, int status, bool accepted, bool exchange, const std::string& err);

}  // namespace elevate
