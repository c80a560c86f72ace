// Test-only access to the collection driver. Nothing in the program includes
// this header: the program always runs hw::collect_all with its own table of
// collectors and the real privileged collection. Tests run the same driver
// with collectors of their own (one that throws, one that adds nothing) and
// a privileged step they can count or make fail.
#pragma once

#include <cstddef>
#include <memory>

#include "hw/hardware.h"

namespace hw {

struct RootData;

namespace seam {

struct Entry {
    const char* name;
    void (*fn)(Node&);
};

// The steps of collect_all over `entries` (rows with a null function are
// skipped), with `privileged` in place of RootData::collect_as_root.
std::unique_ptr<Node> collect_with(const Entry* entries, size_t count, void (*privileged)(RootData&));

}  // namespace seam
}  // namespace hw
