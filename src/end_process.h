// Ending one process and no other, also as root: the window's own attempt
// and the privileged mode "--end-process PID START" that the window starts
// through pkexec or sudo for another user's process. Pids are reused, so a
// process is named by its pid together with its start time (stat field 22,
// clock ticks after boot), and the identity is checked on the signalling
// side, after any authentication, right before the signal.
#pragma once

#include <cstdint>
#include <string>

namespace end_process {

// The exit statuses of "--end-process", the one place they are defined.
// None of them is one a runner uses for itself (sudo 1, pkexec 126 and
// 127), so the window can tell the child's answer from the runner's.
inline constexpr int EXIT_SIGNALLED = 0;      // SIGTERM was delivered
inline constexpr int EXIT_BAD_ARGUMENTS = 2;  // not exactly a pid and a start time: nothing signalled
inline constexpr int EXIT_GONE = 3;           // no such process, or the pid names another one now
inline constexpr int EXIT_NOT_ALLOWED = 4;    // the kernel refused the signal

// The mode word; the window's argument vector is exactly
// {exe, MODE, pid, start}.
inline constexpr char MODE[] = "--end-process";

// The start time of process `pid` (stat field 22), or 0 when it has no
// readable stat file.
uint64_t start_time(int pid);

// Sends SIGTERM to the process `pid` that started at `start`, and to no
// other: through a pidfd whose process is checked after opening it, or,
// on kernels without pidfds, by a start-time check right before kill(2).
// 0, or the errno of the failure: ESRCH when the process is gone or its pid
// names another one, EPERM when the kernel refuses.
int signal_if_same(int pid, uint64_t start);

// A pid as the mode takes it: decimal digits only, no sign, blank or
// leading zero, from 1 to the kernel's pid limit `pid_max`. False otherwise.
bool parse_pid(const std::string& text, int pid_max, int& pid);
// A start time as the mode takes it: decimal digits only, no sign, blank or
// leading zero (but "0" itself), within 64 bits.
bool parse_start(const std::string& text, uint64_t& start);

// The privileged mode: argv is the program's whole argument vector. Reads
// no setting and no environment variable and loads no toolkit; the exit
// status is one of the EXIT_ values above.
int run(int argc, char** argv);

}  // namespace end_process
