#include <cstdio>
#include <memory>

#include "hw/hardware.h"

int main() {
    auto root = hw::collect_all();
    std::printf("%zu\n", root->children.size());
    return 0;
}
