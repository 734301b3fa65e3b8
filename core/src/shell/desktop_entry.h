#pragma once
// The freedesktop entries through which the desktop finds the program: the
// launcher entry that claims the sip, sips and tel URL schemes, and the
// autostart entry that starts the program at login.

#include <string>
#include <string_view>

namespace shell {

// One argument of an Exec line, quoted and escaped so that the desktop's
// launcher hands back exactly `arg` (the value escaping of the file format
// included).
std::string quote_exec_argument(std::string_view arg);

// The launcher entry: the program with the URL as its one argument.
std::string launcher_entry_text(const std::string& executable);

// The login entry: the program without arguments.
std::string autostart_entry_text(const std::string& executable);

// The file names both entries use.
std::string desktop_file_name();

}  // namespace shell
