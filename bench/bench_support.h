// What the benchmarks share: the 128-processor Arm server of the real
// samples, unpacked into a folder of the caller's.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace bench_support {

// The sample, relative to the source folder, and its folder inside it.
inline constexpr char ARM_TARBALL[] = "/../shared/data/sysfs/128arm-2pa2n8cluster4co.tar.bz2";
inline constexpr char ARM_NAME[] = "128arm-2pa2n8cluster4co";

// Unpacks `tarball` into `dir` with /usr/bin/tar; false when that failed.
inline bool untar(const std::string& tarball, const std::string& dir) {
    std::vector<std::string> args = {"/usr/bin/tar", "xjf", tarball, "-C", dir};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench_support
