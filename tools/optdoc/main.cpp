// optdoc: makes a program's manual page or bash completion from its --dump-options output, and
// the page of a program without an option table from its Markdown text.
//   optdoc man DUMP OUTPUT [--page SECTIONS.md] [SEE-ALSO...]
//   optdoc page PAGE.md OUTPUT PROGRAM VERSION [SEE-ALSO...]
//   optdoc completion DUMP OUTPUT
#include "option_doc.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Dumps and pages are a few kilobytes; a larger file is not one.
constexpr std::streamsize kLargestInput = 1 << 20;

std::optional<std::string> ReadInput(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(kLargestInput) + 1, '\0');
    in.read(text.data(), kLargestInput + 1);
    text.resize(static_cast<size_t>(in.gcount()));
    if (!in.eof() || text.size() > static_cast<size_t>(kLargestInput)) {
        std::fprintf(stderr, "optdoc: %s: cannot be read, or larger than a dump or page\n", path);
        return std::nullopt;
    }
    return text;
}

int Usage()
{
    std::fputs("usage: optdoc man DUMP OUTPUT [--page SECTIONS.md] [SEE-ALSO...]\n"
               "       optdoc page PAGE.md OUTPUT PROGRAM VERSION [SEE-ALSO...]\n"
               "       optdoc completion DUMP OUTPUT\n",
               stderr);
    return 1;
}

// The roff of a page's Markdown text; nothing (told) when it cannot be read or kept to.
std::optional<std::string> Sections(const char* path)
{
    const auto text = ReadInput(path);
    if (!text)
        return std::nullopt;
    std::string error;
    auto sections = optdoc::PageSections(*text, error);
    if (!sections)
        std::fprintf(stderr, "optdoc: %s: %s\n", path, error.c_str());
    return sections;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return Usage();
    const std::string command = argv[1];
    std::string output;
    if (command == "page") {
        if (argc < 6)
            return Usage();
        const auto sections = Sections(argv[2]);
        if (!sections)
            return 2;
        output = optdoc::HandWrittenPage(argv[4], argv[5], *sections, std::vector<std::string>(argv + 6, argv + argc));
    } else if (command == "man" || command == "completion") {
        const auto text = ReadInput(argv[2]);
        if (!text)
            return 2;
        std::string error;
        const auto doc = optdoc::ReadDump(*text, error);
        if (!doc) {
            std::fprintf(stderr, "optdoc: %s: %s\n", argv[2], error.c_str());
            return 2;
        }
        if (command == "completion") {
            output = optdoc::BashCompletion(*doc);
        } else {
            int next = 4;
            std::string sections;
            if (argc > 5 && std::string(argv[4]) == "--page") {
                const auto roff = Sections(argv[5]);
                if (!roff)
                    return 2;
                sections = *roff;
                next = 6;
            }
            output = optdoc::ManPage(*doc, std::vector<std::string>(argv + next, argv + argc), sections);
        }
    } else {
        return Usage();
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << output;
    out.close();
    if (!out) {
        std::fprintf(stderr, "optdoc: %s: cannot be written\n", argv[3]);
        return 3;
    }
    return 0;
}
