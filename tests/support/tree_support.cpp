/*
 * Looks up sections, rows and children in a collected hw::Node tree so that tests can compare
 * plain strings. The results of section_of() and child() point into the tree passed in, so it must
 * outlive them.
 */
#include "tree_support.h"

#include <gtest/gtest.h>

namespace testing_support {

const hw::Section* section_of(const hw::Node& n, const std::string& title) {
    for (const auto& s : n.sections)
        if (s.title == title) return &s;
    return nullptr;
}

std::string value_of(const hw::Node& n, const std::string& title, const std::string& name) {
    if (const hw::Section* s = section_of(n, title))
        for (const auto& it : s->items)
            if (it.name == name) return it.value;
    // Lets a test tell a missing row from one whose value is empty.
    return "<none>";
}

std::vector<std::pair<std::string, std::string>> rows_of(const hw::Node& n, const std::string& title) {
    std::vector<std::pair<std::string, std::string>> out;
    if (const hw::Section* s = section_of(n, title))
        for (const auto& it : s->items) out.emplace_back(it.name, it.value);
    return out;
}

const hw::Node& child(const hw::Node& n, const std::string& id) {
    // Static, so the returned reference stays valid after the call. ADD_FAILURE does not stop the
    // test, which goes on with this empty node.
    static const hw::Node none;
    for (const auto& c : n.children)
        if (c->id == id) return *c;
    ADD_FAILURE() << "no child " << id << " below " << n.id;
    return none;
}

std::vector<std::string> child_ids(const hw::Node& n) {
    std::vector<std::string> out;
    for (const auto& c : n.children) out.push_back(c->id);
    return out;
}

}  // namespace testing_support
