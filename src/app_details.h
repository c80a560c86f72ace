// The decisions of the details pane that need no widget: which panes a node
// brings, how tall they may grow, and the rows of the table. The window
// applies them to its widgets in app_details.cpp.
#pragma once

#include <string>
#include <vector>

#include "hw/hardware.h"
#include "theme.h"

namespace detail_pane {

// The largest minimum content height given to a live pane that fills the
// pane on its own.
inline constexpr int EXPAND_MIN_H = 240;

// What a selection shows. `table` is the details table's visibility after
// all panes are chosen.
struct Panes {
    bool locked = false;     // the locked preview picture
    bool proc = false;       // the process list
    bool disks = false;      // the disk cards
    bool disk_rows = false;  // some section of the disk node has a row
    bool usb = false;        // the USB controller cards
    bool net = false;        // the network graphs
    bool net_only = false;   // the network graphs without the table
    bool sensors = false;    // the sensor graphs
    bool table = true;
};

// `hardware_observe_missing`: the Snap interface that lets us see block
// devices and hwmon is not connected.
Panes choose(const hw::Node* node, const std::string& filter, bool hardware_observe_missing);

// The minimum content height of a pane shown above the table: 420 on a short
// window (the panel height is not known yet, or tiny), else 0.62 of it.
int shared_cap(int panel_height);
// Minimum content height of the disk pane for `needed` pixels of cards.
int disk_min_height(int needed, bool has_rows, int panel_height);

// One row of the table; item rows follow the section row they belong to.
// Colours are "#RRGGBB"; an empty `background` means none.
struct Row {
    bool section = false;
    std::string name;
    std::string value;
    std::string note;
    int weight = 400;
    std::string background;
    std::string foreground;
    bool locked = false;
};

// The rows of `node` for the search text `filter` (lower case, empty for no
// search), in the colours of `p`.
std::vector<Row> rows(const hw::Node& node, const std::string& filter, const Palette& p);

}  // namespace detail_pane
