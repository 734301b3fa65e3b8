#pragma once
// The main window's first frame: the page drawn at build time for the
// stored layout, theme, the page's language and the screen that follows
// (the welcome where no account is stored), which the program puts into
// the document it serves, so the window shows its frame before the page's
// modules have run.

#include <string>
#include <string_view>

#include "database/database.h"

namespace shell {

struct FirstFrame {
    std::string layout = "expanded";  // layout.mode
    std::string theme = "dark";       // app.theme
    std::string language = "pt-BR";   // of the texts the page will show
    std::string screen = "welcome";    // "dialer" once an account is stored
};

// The stored layout and theme (absent, unreadable or unknown: the page's
// defaults), whether any account is stored, and the language the page's texts will be in: the one chosen
// in the settings, else the locale's, as the web view reports it to the page.
FirstFrame read_first_frame(database::Database& db, std::string_view locale);

// The frame's file under the web build's root ("/frames/compact-light-en-dialer.html").
std::string first_frame_asset(const FirstFrame& frame);

// The document with the frame inside its root element and the theme's class
// on <html>; unchanged where either is not found.
std::string with_first_frame(std::string document, std::string_view frame_markup, const FirstFrame& frame);

}  // namespace shell
