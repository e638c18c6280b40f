#pragma once
// What a command-line program tells about itself for its manual page and its bash completion.
// The program writes it (its hidden --dump-options) from the same option table its --help uses;
// optdoc reads it back and makes the page and the completion from it, so the three agree.
//
// The text is one record a line, fields separated by tabs:
//   program NAME | version V | summary TEXT | synopsis TEXT | description LINE
//   option NAMES VALUE TEXT   (NAMES with their dashes, separated by spaces; VALUE may be empty)
//   values NAME WORD...       (every word the option NAME takes, when VALUE does not spell them all)
//   models NAME PROGRAM-INI CUSTOMER-INI CAPTION:DIR...   (the option takes Quorra's model names: the
//                              captions and folders of the customer file that PROGRAM-INI names,
//                              CUSTOMER-INI when it names none; CAPTION:DIR the defaults of model 1, 2, ...)
//   argument NAME SYNTAX TEXT | exit LINE   (a line of the exit-status table as --help shows it)
//
// The rest of a manual page (ENVIRONMENT, FILES, EXAMPLES, ...) is written by hand in a small part
// of Markdown (PageSections below); a window program's page is written there whole.

#include <optional>
#include <string>
#include <vector>

namespace optdoc {

// Model names read from Quorra's INI files when a command line is completed.
struct IniModels {
    std::string programIni;                                   // "Quorra.ini"
    std::string customerIni;                                  // "QX.ini": when the program file names none
    std::vector<std::pair<std::string, std::string>> models;  // caption and folder of each model by default
};

struct Option {
    std::vector<std::string> names;  // "-h", "--help"
    std::string value;               // "FILE", "auto|srec|binary"; empty: a flag
    std::string text;
    // Every word the value can be, where the value's name does not spell them ("none|RESET,BOOT");
    // empty: the words of the value's name.
    std::vector<std::string> values = {};
    std::optional<IniModels> models = std::nullopt;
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

// Gives the option named `name` (any of its names) the words it takes; false when there is none.
bool SetValues(std::vector<Option>& options, const std::string& name, std::vector<std::string> values);

std::string WriteDump(const ProgramDoc& doc);
// Nothing, with error set, for a text that is not such a dump.
std::optional<ProgramDoc> ReadDump(const std::string& text, std::string& error);

// Sections of a page written in a small part of Markdown, as roff: "## NAME" starts a section;
// paragraphs are separated by blank lines; "`term`" followed by ": text" is a tagged paragraph;
// "- " starts a bullet; a fenced block (```) is shown as it is; `code` is set in bold, *word* in
// italics. Nothing, with error set, for a text that does not keep to that.
std::optional<std::string> PageSections(const std::string& markdown, std::string& error);

// The manual page (roff, man macros), section 1: NAME, SYNOPSIS, DESCRIPTION, OPTIONS and EXIT
// STATUS from the dump, then the sections written by hand (roff, from PageSections), then SEE ALSO.
std::string ManPage(const ProgramDoc& doc, const std::vector<std::string>& seeAlso,
                    const std::string& sections = {});
// A page written whole by hand (its NAME, SYNOPSIS, ... from PageSections), for a program without
// an option table.
std::string HandWrittenPage(const std::string& program, const std::string& version, const std::string& sections,
                            const std::vector<std::string>& seeAlso);
// A bash completion function, and its `complete` line, for the program.
std::string BashCompletion(const ProgramDoc& doc);

}  // namespace optdoc
