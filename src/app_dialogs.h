// The plain pieces of the window's informational dialogs: the Snap name the
// permission notice may put into a command, the command itself, and the
// folder that holds the licence texts.
#pragma once

#include <string>

namespace dialog_text {

// A name `snap connect` accepts: lower-case letters, digits and single
// dashes inside (no dash at either end), at most 40 characters; optionally
// "_" and an instance key of one to ten lower-case letters and digits.
bool valid_snap_name(const std::string& name);

// The name of the running Snap for the permission command: the instance
// name (SNAP_INSTANCE_NAME, set for parallel installs) when set, else
// SNAP_NAME; empty outside a Snap (SNAP_NAME unset or empty) and when the
// name is not a valid one.
std::string snap_name_for_command();

// One plain "sudo snap connect NAME:INTERFACE" line per interface the
// program needs, joined by line feeds.
std::string snap_connect_commands(const std::string& name);

// The folder with the licence texts: $SNAP/usr/share/doc, then
// $APPDIR/usr/share/doc, then /usr/share/doc, the first that is a folder;
// empty when none is.
std::string licence_text_folder();

}  // namespace dialog_text
