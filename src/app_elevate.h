// Pieces of the privileged collection and of saving that need no window:
// choosing the runner's outcome and replacing a file safely.
#pragma once

#include <string>

namespace elevate {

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

// Writes `text` to a new temporary file in the folder of `path`, flushes it
// to the disk and renames it over `path`: a full disk or a failed write
// leaves the old file as it was. The file is 0600 when `private_mode`, else
// 0666 less the umask. False on any failure (nothing is left behind).
bool replace_file(const std::string& path, const std::string& text, bool private_mode);

}  // namespace elevate
