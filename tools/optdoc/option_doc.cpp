// The dump of a program's options, and the manual page and bash completion made from it.

#include "option_doc.h"

#include <cctype>
#include <sstream>

namespace optdoc {

namespace {

// A field of a record: no tab or line end may pass into it.
std::string Field(std::string text)
{
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    for (;;) {
        const auto at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : separator) + p;
    return out;
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Text for roff: backslashes and dashes escaped, a control character at a line's start kept
// from acting.
std::string Roff(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

std::string Bold(const std::string& text)
{
    return "\\fB" + Roff(text) + "\\fR";
}

std::string Italic(const std::string& text)
{
    return "\\fI" + Roff(text) + "\\fR";
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The exit-status table as --help shows it, as tagged paragraphs: "  4    text" starts an entry,
// a deeper indented line goes on with it, any other line is running text.
std::string ExitStatusSection(const std::vector<std::string>& lines)
{
    std::string out;
    enum { None, Entry, Text } in = None;
    for (const std::string& line : lines) {
        const std::string trimmed = Trimmed(line);
        if (trimmed.empty() || trimmed == "Exit status:") {
            if (in == Text)
                in = None;
            continue;
        }
        const auto indent = line.find_first_not_of(' ');
        const auto digitsEnd = line.find_first_not_of("0123456789", indent);
        const bool entry = indent > 0 && indent < 4 && digitsEnd != indent && digitsEnd != std::string::npos
                           && line.compare(digitsEnd, 2, "  ") == 0;
        if (entry) {
            out += ".TP\n" + Bold(line.substr(indent, digitsEnd - indent)) + "\n"
                   + Roff(Trimmed(line.substr(digitsEnd))) + "\n";
            in = Entry;
        } else if (indent >= 4 && in == Entry) {
            out += Roff(trimmed) + "\n";
        } else {
            if (in != Text)
                out += ".PP\n";
            out += Roff(trimmed) + "\n";
            in = Text;
        }
    }
    return out;
}

bool IsPlaceholder(const std::string& word)
{
    bool letters = false;
    for (const char c : word) {
        if (std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)))
            return false;
        letters = letters || std::isalpha(static_cast<unsigned char>(c));
    }
    return letters;
}

bool IsWord(const std::string& word)
{
    if (word.empty())
        return false;
    for (const char c : word) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    }
    return true;
}

enum class ValueKind { None, Files, Folders, Ports, Choices };

// What the completion offers for an option's value: files for FILE and PATH, folders for DIR,
// serial devices for --port, the fixed words of a choice such as auto|srec|binary.
ValueKind KindOf(const Option& option, std::vector<std::string>& choices)
{
    for (const std::string& name : option.names) {
        if (name == "--port")
            return ValueKind::Ports;
    }
    const std::vector<std::string> parts = Split(option.value, '|');
    for (const std::string& part : parts) {
        if (part == "DIR")
            return ValueKind::Folders;
    }
    for (const std::string& part : parts) {
        if (part == "FILE" || part == "PATH" || part.rfind("FILE.", 0) == 0)
            return ValueKind::Files;
    }
    if (parts.size() < 2)
        return ValueKind::None;
    for (const std::string& part : parts) {
        if (!IsPlaceholder(part) && IsWord(part))
            choices.push_back(part);
    }
    return choices.empty() ? ValueKind::None : ValueKind::Choices;
}

// Words for compgen -W, one a line, in $'...' quotes (the function splits on line ends only).
std::string WordList(const std::vector<std::string>& words)
{
    std::string out = "$'";
    for (const std::string& w : words) {
        if (out.size() > 2)
            out += "\\n";
        for (const char c : w) {
            if (c == '\'' || c == '\\')
                out += '\\';
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines = Split(text, '\n');
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::string WriteDump(const ProgramDoc& doc)
{
    std::string out;
    out += "program\t" + Field(doc.program) + "\n";
    out += "version\t" + Field(doc.version) + "\n";
    out += "summary\t" + Field(doc.summary) + "\n";
    out += "synopsis\t" + Field(doc.synopsis) + "\n";
    for (const std::string& line : doc.description)
        out += "description\t" + Field(line) + "\n";
    for (const Option& o : doc.options)
        out += "option\t" + Field(Join(o.names, " ")) + "\t" + Field(o.value) + "\t" + Field(o.text) + "\n";
    for (const Argument& a : doc.arguments)
        out += "argument\t" + Field(a.name) + "\t" + Field(a.syntax) + "\t" + Field(a.text) + "\n";
    for (const std::string& line : doc.exitStatus)
        out += "exit\t" + Field(line) + "\n";
    return out;
}

std::optional<ProgramDoc> ReadDump(const std::string& text, std::string& error)
{
    ProgramDoc doc;
    int number = 0;
    for (const std::string& line : Lines(text)) {
        ++number;
        const std::vector<std::string> f = Split(line, '\t');
        const std::string& key = f.front();
        const auto wrong = [&](const char* why) {
            error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        const auto fields = [&](size_t n) { return f.size() == n; };
        if (key == "program" && fields(2))
            doc.program = f[1];
        else if (key == "version" && fields(2))
            doc.version = f[1];
        else if (key == "summary" && fields(2))
            doc.summary = f[1];
        else if (key == "synopsis" && fields(2))
            doc.synopsis = f[1];
        else if (key == "description" && fields(2))
            doc.description.push_back(f[1]);
        else if (key == "exit" && fields(2))
            doc.exitStatus.push_back(f[1]);
        else if (key == "option" && fields(4)) {
            Option o{Split(f[1], ' '), f[2], f[3]};
            for (const std::string& name : o.names) {
                if (name.size() < 2 || name.front() != '-')
                    return wrong("an option name without its dash");
            }
            doc.options.push_back(std::move(o));
        } else if (key == "argument" && fields(4))
            doc.arguments.push_back({f[1], f[2], f[3]});
        else
            return wrong("not a record of an option dump");
    }
    if (doc.program.empty()) {
        error = "no program record";
        return std::nullopt;
    }
    return doc;
}

std::string ManPage(const ProgramDoc& doc, const std::vector<std::string>& seeAlso)
{
    std::string out;
    out += ".\\\" Made from the program's own option table (" + doc.program + " --dump-options).\n";
    out += ".TH " + Roff(Upper(doc.program)) + " 1 \"\" \"" + Roff(doc.program + " " + doc.version)
           + "\" \"User Commands\"\n";
    out += ".SH NAME\n" + Roff(doc.program) + " \\- " + Roff(doc.summary) + "\n";
    out += ".SH SYNOPSIS\n.B " + Roff(doc.program) + "\n" + Roff(doc.synopsis) + "\n";
    out += ".SH DESCRIPTION\n";
    std::vector<std::string> paragraph;
    for (const std::string& line : doc.description) {
        if (!Trimmed(line).empty())
            paragraph.push_back(Trimmed(line));
    }
    out += Roff(Join(paragraph, " ")) + "\n";
    for (const Argument& a : doc.arguments)
        out += ".TP\n" + Italic(a.name) + "\n" + Roff(a.text) + "\n";
    out += ".SH OPTIONS\n";
    for (const Option& o : doc.options) {
        std::vector<std::string> names;
        for (const std::string& name : o.names)
            names.push_back(Bold(name));
        out += ".TP\n" + Join(names, ", ") + (o.value.empty() ? "" : " " + Italic(o.value)) + "\n" + Roff(o.text)
               + "\n";
    }
    if (!doc.exitStatus.empty())
        out += ".SH EXIT STATUS\n" + ExitStatusSection(doc.exitStatus);
    if (!seeAlso.empty()) {
        std::vector<std::string> refs;
        for (const std::string& page : seeAlso) {
            const auto paren = page.find('(');
            refs.push_back(paren == std::string::npos ? Bold(page)
                                                      : Bold(page.substr(0, paren)) + Roff(page.substr(paren)));
        }
        out += ".SH SEE ALSO\n" + Join(refs, ",\n") + "\n";
    }
    return out;
}

std::string BashCompletion(const ProgramDoc& doc)
{
    std::string function = "_";
    for (const char c : doc.program)
        function += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';

    std::vector<std::string> all, files, folders, ports, plain;
    std::vector<std::pair<std::string, std::vector<std::string>>> choices;
    for (const Option& o : doc.options) {
        const std::string pattern = Join(o.names, "|");
        all.insert(all.end(), o.names.begin(), o.names.end());
        if (o.value.empty())
            continue;
        std::vector<std::string> words;
        switch (KindOf(o, words)) {
        case ValueKind::Files: files.push_back(pattern); break;
        case ValueKind::Folders: folders.push_back(pattern); break;
        case ValueKind::Ports: ports.push_back(pattern); break;
        case ValueKind::Choices: choices.emplace_back(pattern, words); break;
        case ValueKind::None: plain.push_back(pattern); break;
        }
    }

    std::ostringstream out;
    out << "# bash completion for " << doc.program << "                 -*- shell-script -*-\n"
        << "# Made from the program's own option table (" << doc.program << " --dump-options).\n\n"
        << function << "()\n{\n"
        << "    local IFS=$'\\n' cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
        << "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        << "    # --option=value: bash splits it at the '='.\n"
        << "    if [[ $cur == = ]]; then\n        cur=\n"
        << "    elif [[ $prev == = ]] && (( COMP_CWORD > 1 )); then\n"
        << "        prev=${COMP_WORDS[COMP_CWORD-2]}\n    fi\n"
        << "    COMPREPLY=()\n"
        << "    case $prev in\n";
    for (const auto& [pattern, words] : choices)
        out << "    " << pattern << ")\n        COMPREPLY=($(compgen -W " << WordList(words)
            << " -- \"$cur\"))\n        return ;;\n";
    if (!files.empty())
        out << "    " << Join(files, "|") << ")\n"
            << "        compopt -o filenames 2>/dev/null\n"
            << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n        return ;;\n";
    if (!folders.empty())
        out << "    " << Join(folders, "|") << ")\n"
            << "        compopt -o filenames 2>/dev/null\n"
            << "        COMPREPLY=($(compgen -d -- \"$cur\"))\n        return ;;\n";
    if (!ports.empty())
        out << "    " << Join(ports, "|") << ")\n"
            << "        local device devices=()\n"
            << "        for device in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/serial/by-id/*; do\n"
            << "            [[ -e $device ]] && devices+=(\"$device\")\n"
            << "        done\n"
            << "        COMPREPLY=($(compgen -W \"${devices[*]}\" -- \"$cur\"))\n        return ;;\n";
    if (!plain.empty())
        out << "    " << Join(plain, "|") << ")\n        return ;;\n";
    out << "    esac\n"
        << "    if [[ $cur == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W " << WordList(all) << " -- \"$cur\"))\n"
        << "        return\n    fi\n";
    if (!doc.arguments.empty())
        out << "    compopt -o filenames 2>/dev/null\n"
            << "    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    out << "} &&\n    complete -F " << function << " " << doc.program << "\n";
    return out.str();
}

}  // namespace optdoc
