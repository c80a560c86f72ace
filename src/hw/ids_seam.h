// Test-only access to the identifier database. Nothing in the program
// includes this header: the program uses the one instance of
// hw::Ids::instance, loaded once. Tests and benchmarks build fresh
// databases, so that fixture lists (through the root prefix of
// util_seam.h) and the real lists can both be read in one process.
#pragma once

#include <memory>

#include "hw/ids.h"

namespace hw {

struct IdsSeam {
    // Searches and reads both lists now, exactly as the first call of
    // Ids::instance does.
    static std::unique_ptr<Ids> fresh();
};

}  // namespace hw
