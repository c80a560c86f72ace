// The program's modes. cli::run chooses the mode from the command line: the
// console modes (privileged collection, report, version, help) run here, in
// the core; the window lives in the toolkit module, loaded only for it.
#pragma once

#include <string>

#include "product.h"

namespace cli {

// File name of the toolkit module.
inline constexpr char MODULE_FILE[] = "kestrova-gtk.so";

// The process exit status of the mode the arguments choose.
int run(int argc, char** argv);

// The places the toolkit module is looked for, given the program's own
// executable path (as /proc/self/exe names it): beside it in the build tree,
// ../lib/kestrova/ when installed. Empty when the path is no usable file
// (empty, relative, or " (deleted)" after an upgrade under the running
// program).
std::string module_dir_candidates(const std::string& exe, std::string& second);

}  // namespace cli

// Entry points the toolkit module exports (looked up with dlsym).
extern "C" {
// Window mode: returns the process exit status.
typedef int (*KestrovaWindowMain)(int argc, char** argv);
// Opens the display when there is one and hands the display-session reader
// to the graphics collector; false when no display could be opened.
typedef bool (*KestrovaDisplayInit)(int* argc, char*** argv);
}
