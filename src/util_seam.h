// Test-only hooks of the file readers. Nothing in the program includes this
// header: the program always reads the real "/" (the privileged child must
// never read paths somebody else chose). Tests point the readers at a small
// fixture tree, and the benchmark records which files one collection reads.
#pragma once

#include <string>
#include <vector>

namespace util::seam {

// Every absolute path given to the util readers and probes is looked up below
// `prefix`; "" restores the real root.
void set_root_prefix(const std::string& prefix);
const std::string& root_prefix();

// While set, every file opened by read_file_raw/read_file/read_lines is
// appended (as the system path) to `log`; nullptr stops recording.
void set_read_log(std::vector<std::string>* log);

// While set, every file-system access of the util readers and probes is
// appended as (kind, system path): 'F' a file read, 'D' a folder listed,
// 'L' a link read, 'R' a path resolved, 'E' lstat, 'I' stat, 'O' an open
// probe. The benchmark replays these with bare system calls as its floor.
struct Access {
    char kind;
    std::string path;
};
void set_access_log(std::vector<Access>* log);

}  // namespace util::seam
