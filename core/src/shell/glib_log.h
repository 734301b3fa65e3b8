#pragma once
// GLib's log (GLib, GIO, GTK and WebKit write through it) ends in the
// process log like every other line: kept in the ring, written to standard
// error, filtered by the process level, under the message's log domain as
// its target ("glib" when it names none).

namespace shell {

// Installs the process's GLib log writer; once per process, before the
// libraries that log through GLib start. Later calls do nothing.
void route_glib_log();

}  // namespace shell
