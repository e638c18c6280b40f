// optdoc: makes a program's manual page or bash completion from its --dump-options output.
//   optdoc man DUMP OUTPUT [SEE-ALSO...]
//   optdoc completion DUMP OUTPUT
#include "option_doc.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Dumps are a few kilobytes; a larger file is not one.
constexpr std::streamsize kLargestDump = 1 << 20;

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || (std::string(argv[1]) != "man" && std::string(argv[1]) != "completion")) {
        std::fputs("usage: optdoc man DUMP OUTPUT [SEE-ALSO...]\n"
                   "       optdoc completion DUMP OUTPUT\n",
                   stderr);
        return 1;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::string text(static_cast<size_t>(kLargestDump) + 1, '\0');
    in.read(text.data(), kLargestDump + 1);
    text.resize(static_cast<size_t>(in.gcount()));
    if (!in.eof() || text.size() > static_cast<size_t>(kLargestDump)) {
        std::fprintf(stderr, "optdoc: %s: cannot be read, or larger than a dump\n", argv[2]);
        return 2;
    }
    std::string error;
    const auto doc = optdoc::ReadDump(text, error);
    if (!doc) {
        std::fprintf(stderr, "optdoc: %s: %s\n", argv[2], error.c_str());
        return 2;
    }
    const std::string output = std::string(argv[1]) == "man"
                                   ? optdoc::ManPage(*doc, std::vector<std::string>(argv + 4, argv + argc))
                                   : optdoc::BashCompletion(*doc);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << output;
    out.close();
    if (!out) {
        std::fprintf(stderr, "optdoc: %s: cannot be written\n", argv[3]);
        return 3;
    }
    return 0;
}
