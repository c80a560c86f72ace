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

}  // namespace util::seam
