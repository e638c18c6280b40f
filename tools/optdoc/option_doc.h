#pragma once
// What a command-line program tells about itself for its manual page and its bash completion.
// The program writes it (its hidden --dump-options) from the same option table its --help uses;
// optdoc reads it back and makes the page and the completion from it, so the three agree.
//
// The text is one record a line, fields separated by tabs:
//   program NAME | version V | summary TEXT | synopsis TEXT | description LINE
//   option NAMES VALUE TEXT   (NAMES with their dashes, separated by spaces; VALUE may be empty)
//   argument NAME SYNTAX TEXT | exit LINE   (a line of the exit-status table as --help shows it)

#include <optional>
#include <string>
#include <vector>

namespace optdoc {

struct Option {
    std::vector<std::string> names;  // "-h", "--help"
    std::string value;               // "FILE", "auto|srec|binary"; empty: a flag
    std::string text;
};

struct Argument {
    std::string name;    // "FILE"
    std::string syntax;  // "[FILE]"
    std::string text;
};

struct ProgramDoc {
    std::string program;
    std::string version;
    std::string summary;   // the NAME line of the page
    std::string synopsis;  // what follows the program's name: "[options] [FILE]"
    std::vector<std::string> description;
    std::vector<Option> options;
    std::vector<Argument> arguments;
    std::vector<std::string> exitStatus;
};

// Several lines (a text with '\n') as a list of lines; no trailing empty line.
std::vector<std::string> Lines(const std::string& text);

std::string WriteDump(const ProgramDoc& doc);
// Nothing, with error set, for a text that is not such a dump.
std::optional<ProgramDoc> ReadDump(const std::string& text, std::string& error);

// The manual page (roff, man macros), section 1.
std::string ManPage(const ProgramDoc& doc, const std::vector<std::string>& seeAlso);
// A bash completion function, and its `complete` line, for the program.
std::string BashCompletion(const ProgramDoc& doc);

}  // namespace optdoc
