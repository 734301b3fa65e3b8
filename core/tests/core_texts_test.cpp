// The core's refusal texts as a contract: every text written at an error
// site of the core is a row of the table the page's mapping is made from.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "api/core_texts.h"

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of the string literals that start at `at` (adjacent ones joined),
// with the simple escapes undone; `at` moves past them. Empty when none starts there.
std::string literals_at(std::string_view code, std::size_t& at) {
    std::string text;
    for (;;) {
        std::size_t next = at;
        while (next < code.size() && std::isspace(static_cast<unsigned char>(code[next]))) ++next;
        if (next >= code.size() || code[next] != '"') return text;
        for (++next; next < code.size() && code[next] != '"'; ++next) {
            if (code[next] == '\\' && next + 1 < code.size()) {
                const char escaped = code[++next];
                text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            } else {
                text += code[next];
            }
        }
        at = next + 1;
    }
}

// fmt's replacement fields, whatever their format, are the pattern's "{}".
std::string as_pattern(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 1 < text.size() && text[i + 1] != '{') {
            const std::size_t end = text.find('}', i);
            if (end != std::string::npos) {
                out += "{}";
                i = end;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The texts that `code` refuses with, written out at the site, that the
// table does not hold: a literal (or a format string) given to make_error or
// to the engine's Invalid error.
std::vector<std::string> unlisted_error_texts(std::string_view code) {
    std::set<std::string_view> listed;
    for (const api::CoreText& text : api::core_texts()) listed.insert(text.pattern);
    std::vector<std::string> unlisted;
    for (std::string_view site : {"make_error(", "SipError::invalid("}) {
        for (std::size_t at = code.find(site); at != std::string_view::npos; at = code.find(site, at)) {
            at += site.size();
            std::size_t start = at;
            while (start < code.size() && std::isspace(static_cast<unsigned char>(code[start]))) ++start;
            if (code.substr(start, 12) == "fmt::format(") at = start + 12;
            const std::string text = literals_at(code, at);
            if (text.empty()) continue;
            if (!listed.count(as_pattern(text))) unlisted.push_back(as_pattern(text));
        }
    }
    return unlisted;
}

TEST(CoreTexts, EveryErrorTextOfTheCoreIsInTheTable) {
    const auto source = std::filesystem::path(ORLENTIC_TEST_DATA).parent_path().parent_path() / "src";
    std::string found;
    std::size_t sites = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const std::string code = read_file(entry.path());
        for (std::string_view site : {"make_error(", "SipError::invalid("})
            for (std::size_t at = code.find(site); at != std::string::npos; at = code.find(site, at + 1)) ++sites;
        for (const std::string& text : unlisted_error_texts(code))
            found += "  " + std::filesystem::relative(entry.path(), source).string() + ": \"" + text + "\"\n";
    }
    // The scan found the error sites at all: a moved source folder fails here.
    EXPECT_GT(sites, 200u);
    EXPECT_TRUE(found.empty()) << "error texts missing from api/core_texts.cpp:\n" << found;
}

TEST(CoreTexts, TheGuardRefusesAnUnlistedTextInASnippet) {
    constexpr std::string_view kSnippet = R"(
        orl::Status a() { return orl::make_error("a refusal nobody listed"); }
        orl::Status b(int port) { return orl::make_error(fmt::format("port {:d} is out of range", port)); }
        orl::Status c() { return orl::make_error("engine "
                                                 "not initialized"); }
        orl::Status d() { return orl::Error(SipError::invalid("call has no media")); }
        orl::Status e() { return orl::Error(SipError::invalid(fmt::format("no {} here", 1))); }
        orl::Status f(const std::string& text) { return orl::make_error(text); }
    )";
    EXPECT_EQ(unlisted_error_texts(kSnippet), (std::vector<std::string>{"a refusal nobody listed", "no {} here"}));
}

// Each pattern once, each name a key the page can use, and a status place
// that the pattern has.
TEST(CoreTexts, RowsAreUniqueAndTheirStatusPlaceExists) {
    std::set<std::string_view> patterns;
    for (const api::CoreText& text : api::core_texts()) {
        EXPECT_TRUE(patterns.insert(text.pattern).second) << text.pattern;
        ASSERT_FALSE(text.name.empty()) << text.pattern;
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(text.name[0]))) << text.name;
        for (char c : text.name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << text.name;
        std::size_t places = 0;
        for (std::size_t at = text.pattern.find("{}"); at != std::string_view::npos; at = text.pattern.find("{}", at + 2))
            ++places;
        EXPECT_LT(text.status_at, static_cast<int>(places)) << text.pattern;
    }
}

}  // namespace
