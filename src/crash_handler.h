// On a fatal signal: a crash report "Kestrova_crash.txt" in the user's
// runtime folder and a small dialog, run by a separate process, that offers
// to mail it to the maker. The crashed process still ends by the signal's
// default action.
#pragma once

class CrashHandler {
public:
    // Installs the handler for SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL and
    // SIGTRAP. Everything the handler needs is prepared here, so that it
    // runs on fixed buffers and plain system calls alone. A process running
    // as root or with differing real and effective user ids (the privileged
    // child) keeps the default actions: no file, no prompt.
    static void install();
};
