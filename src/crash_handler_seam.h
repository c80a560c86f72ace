// Test-only access to the crash handler. Nothing in the program includes
// this header: the program always starts the prompt through /bin/bash.
// Tests start a stand-in of their own that records what it was given.
#pragma once

namespace crash_seam {

// CrashHandler::install, with the program at `shell` started as the prompt
// in place of /bin/bash (same arguments, same environment).
void install_with_shell(const char* shell);

}  // namespace crash_seam
