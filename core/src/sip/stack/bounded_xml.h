#pragma once
// Reading the XML documents peers send in NOTIFY bodies, with what an
// outside document may not do refused: a document type (where entities are
// declared), an entity declaration, and nesting deeper than a limit.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <expat.h>

namespace sipstack::xml {

struct Name {
    std::string ns;     // the namespace URI; empty when the element names none
    std::string local;
};

// The attribute whose local name is `wanted`, whatever its namespace; null
// when the element has none.
const XML_Char* attribute(const XML_Char** attrs, std::string_view wanted);

std::string trimmed(std::string_view text);
std::string lower_trimmed(std::string_view text);

// One walk over a document: a reader derives from it and is told of each
// element's start and end with the path of the element's ancestors, the
// root first.
class Walk {
public:
    struct Limits {
        std::size_t max_depth = 32;
        std::size_t max_text = 1024;  // text an element keeps; one with more keeps none
    };

    explicit Walk(Limits limits) : limits_(limits) {}
    virtual ~Walk() = default;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

protected:
    // True when the document parsed whole, had a root, and nothing refused it.
    bool walk(std::string_view body);
    // Stops the walk; walk() then answers false.
    void refuse();

    const std::vector<Name>& ancestors() const { return path_; }
    // The text the element that ends held; empty when it held more than the limit.
    const std::string& text() const { return text_; }

    virtual void on_start(const Name& name, const XML_Char** attrs) = 0;
    virtual void on_end(const Name& name) = 0;

private:
    static void start_handler(void* data, const XML_Char* name, const XML_Char** attrs);
    static void end_handler(void* data, const XML_Char* name);
    static void text_handler(void* data, const XML_Char* text, int len);
    static void doctype_handler(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int);
    static void entity_handler(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*);

    Limits limits_;
    XML_Parser parser_ = nullptr;
    std::vector<Name> path_;
    std::string text_;
    bool text_dropped_ = false;  // the element's text went past the limit
    bool refused_ = false;
    bool root_seen_ = false;
};

}  // namespace sipstack::xml
