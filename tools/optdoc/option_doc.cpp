// The dump of a program's options, and the manual page and bash completion made from it.

#include "option_doc.h"

#include <cctype>
#include <sstream>

namespace optdoc {

namespace {

// A field of a record: no tab or line end may pass into it.
std::string Field(std::string text)
{
    // Records are tab-separated lines, so a tab, line feed or carriage return left in a value
    // would split the record or end it early; each becomes a space.
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

// Always returns at least one part, and adjacent separators give empty parts: "a\t\tb" on tab
// gives {"a", "", "b"}, and an empty text gives {""}.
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

// A separator goes before each part once the output is non-empty, so {"a", "b"} with ", " gives
// "a, b".
std::string Join(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : separator) + p;
    return out;
}

// Strips spaces only, not tabs; text that is empty or all spaces gives an empty string, and "  ab
// " gives "ab".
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
    // \e prints a backslash and \- a true minus sign, which keeps option names such as --port
    // copyable from the rendered page.
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // Only the start of the whole text is checked; the zero-width \& stops a leading "." or "'"
    // from being read as a request.
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

std::string Bold(const std::string& text)
{
    // \fB switches to bold and \fR back to roman, so the font never leaks into the text that
    // follows.
    return "\\fB" + Roff(text) + "\\fR";
}

std::string Italic(const std::string& text)
{
    return "\\fI" + Roff(text) + "\\fR";
}

std::string Upper(std::string text)
{
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The exit-status table as --help shows it, as tagged paragraphs: "  4    text" starts an entry,
// a deeper indented line goes on with it, any other line is running text.
std::string ExitStatusSection(const std::vector<std::string>& lines)
{
    std::string out;
    // The state of the last line written: an entry's continuation lines join it, and text lines
    // after running text join that paragraph.
    enum { None, Entry, Text } in = None;
    for (const std::string& line : lines) {
        const std::string trimmed = Trimmed(line);
        // A blank line or the table's own heading ends running text, so the next text line opens a
        // new .PP; an open entry stays open for its deeper lines.
        if (trimmed.empty() || trimmed == "Exit status:") {
            if (in == Text)
                in = None;
            continue;
        }
        const auto indent = line.find_first_not_of(' ');
        const auto digitsEnd = line.find_first_not_of("0123456789", indent);
        // An entry is indented one to three spaces, has at least one digit and then two spaces: "
        // 4    text" has indent 2 and digitsEnd 3, and so becomes .TP, a bold "4" and then "text".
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
    // True only for words with a letter and no lower-case letter or digit: "FILE" and "DEV-NAME"
    // are placeholders, while "auto", "X1" and "--" are not.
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
    // A choice word must be non-empty and made only of letters, digits, '-' and '_', so it can be
    // offered as one shell word.
    if (word.empty())
        return false;
    for (const char c : word) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    }
    return true;
}

// Each kind has its own branch in the completion script's case on the previous word.
enum class ValueKind { None, Files, Folders, Ports, Choices, Models };

// What the completion offers for an option's value: files for FILE and PATH, folders for DIR,
// serial devices for --port, the fixed words of a choice such as auto|srec|binary, or every word
// the program said the option takes.
ValueKind KindOf(const Option& option, std::vector<std::string>& choices)
{
    // The checks run in a fixed order, and the first match wins: models, the declared values, a
    // --port name, DIR, then FILE or PATH. So "FILE|DIR" completes folders, and "FILE.ini" counts
    // as files through its prefix test.
    if (option.models)
        return ValueKind::Models;
    if (!option.values.empty()) {
        choices = option.values;
        return ValueKind::Choices;
    }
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
    // A value with no '|' is one placeholder and gets nothing offered; "N|auto" gives Choices
    // {"auto"}, because the placeholder N is dropped.
    if (parts.size() < 2)
        return ValueKind::None;
    for (const std::string& part : parts) {
        if (!IsPlaceholder(part) && IsWord(part))
            choices.push_back(part);
    }
    return choices.empty() ? ValueKind::None : ValueKind::Choices;
}

// A word in single quotes for the shell.
std::string ShellQuoted(const std::string& word)
{
    // A quote closes the string, is written escaped, and then reopens it: it's becomes 'it'\''s'.
    std::string out = "'";
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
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

// Drops the empty part after a final line end: "a\nb\n" gives {"a", "b"}, and "" gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines = Split(text, '\n');
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

bool SetValues(std::vector<Option>& options, const std::string& name, std::vector<std::string> values)
{
    // Only the first option carrying the name gets the values, which replace any it had; false
    // when no option has that name.
    for (Option& o : options) {
        for (const std::string& n : o.names) {
            if (n == name) {
                o.values = std::move(values);
                return true;
            }
        }
    }
    return false;
}

// Records are written in a fixed order, and each values or models record follows its own option
// record, because ReadDump attaches them to the latest option read.
std::string WriteDump(const ProgramDoc& doc)
{
    std::string out;
    out += "program\t" + Field(doc.program) + "\n";
    out += "version\t" + Field(doc.version) + "\n";
    out += "summary\t" + Field(doc.summary) + "\n";
    out += "synopsis\t" + Field(doc.synopsis) + "\n";
    for (const std::string& line : doc.description)
        out += "description\t" + Field(line) + "\n";
    for (const Option& o : doc.options) {
        // The names are joined with spaces, which ReadDump splits on again; the same joined text
        // identifies the option in the values and models records.
        const std::string names = Field(Join(o.names, " "));
        out += "option\t" + names + "\t" + Field(o.value) + "\t" + Field(o.text) + "\n";
        if (!o.values.empty()) {
            out += "values\t" + names;
            for (const std::string& v : o.values)
                out += "\t" + Field(v);
            out += "\n";
        }
        if (o.models) {
            // Each model is written as caption:folder; ReadDump splits it at its last colon.
            out += "models\t" + names + "\t" + Field(o.models->programIni) + "\t" + Field(o.models->customerIni);
            for (const auto& [caption, folder] : o.models->models)
                out += "\t" + Field(caption) + ":" + Field(folder);
            out += "\n";
        }
    }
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
        // Split always gives at least one part, so front() exists even for an empty line, which
        // then fails as an unknown record.
        const std::string& key = f.front();
        // Returning std::nullopt from the lambda lets each failing branch return it directly as
        // the function's empty optional.
        const auto wrong = [&](const char* why) {
            error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        // Every record needs its exact number of fields; a record with too few or too many fields
        // falls through to "not a record".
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
            // Each name must be at least two characters and start with '-'; an empty names field
            // splits to {""} and fails this check.
            Option o{Split(f[1], ' '), f[2], f[3]};
            for (const std::string& name : o.names) {
                if (name.size() < 2 || name.front() != '-')
                    return wrong("an option name without its dash");
            }
            doc.options.push_back(std::move(o));
        } else if ((key == "values" && f.size() >= 3) || (key == "models" && f.size() >= 5)) {
            // The record must name the latest option read, compared by the space-joined names, so
            // the order WriteDump uses is required.
            if (doc.options.empty() || Join(doc.options.back().names, " ") != f[1])
                return wrong("values of an option that is not the one before");
            Option& o = doc.options.back();
            if (key == "values") {
                // A second values record for the same option replaces the first instead of adding
                // to it.
                o.values.assign(f.begin() + 2, f.end());
                continue;
            }
            IniModels models{f[2], f[3], {}};
            for (auto m = f.begin() + 4; m != f.end(); ++m) {
                const auto colon = m->rfind(':');
                if (colon == std::string::npos)
                    return wrong("a model without its folder");
                models.models.emplace_back(m->substr(0, colon), m->substr(colon + 1));
            }
            o.models = std::move(models);
        } else if (key == "argument" && fields(4))
            doc.arguments.push_back({f[1], f[2], f[3]});
        else
            return wrong("not a record of an option dump");
    }
    // Only the program name is required; an empty input ends here.
    if (doc.program.empty()) {
        error = "no program record";
        return std::nullopt;
    }
    return doc;
}

namespace {

std::string Heading(const std::string& program, const std::string& version)
{
    // No hyphenation: option names, paths and device names are not to be broken at a dash.
    return ".TH " + Roff(Upper(program)) + " 1 \"\" \"" + Roff(program + " " + version) + "\" \"User Commands\"\n.nh\n";
}

std::string SeeAlsoSection(const std::vector<std::string>& seeAlso)
{
    if (seeAlso.empty())
        return {};
    std::vector<std::string> refs;
    for (const std::string& page : seeAlso) {
        const auto paren = page.find('(');
        // "ls(1)" becomes a bold "ls" followed by a plain "(1)"; a name with no parenthesis is all
        // bold.
        refs.push_back(paren == std::string::npos ? Bold(page) : Bold(page.substr(0, paren)) + Roff(page.substr(paren)));
    }
    return ".SH SEE ALSO\n" + Join(refs, ",\n") + "\n";
}

// A line of running text: `code` in bold, *word* in italics, the rest escaped.
std::string Inline(const std::string& text)
{
    std::string out;
    std::string plain;
    const auto flush = [&] {
        // The plain text is escaped as one piece each time a bold or italic run starts, and once
        // at the end.
        std::string text = Roff(plain);
        // Only a line's first character can start a request.
        if (!out.empty() && text.rfind("\\&", 0) == 0)
            text.erase(0, 2);
        out += text;
        plain.clear();
    };
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A backtick with no closing backtick is kept as a literal character.
        if (c == '`') {
            const auto end = text.find('`', i + 1);
            if (end != std::string::npos) {
                flush();
                out += Bold(text.substr(i + 1, end - i - 1));
                i = end;
                continue;
            }
        } else if (c == '*' && i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '*') {
            const auto end = text.find('*', i + 1);
            if (end != std::string::npos && text[end - 1] != ' ') {
                flush();
                out += Italic(text.substr(i + 1, end - i - 1));
                i = end;
                continue;
            }
        }
        plain += c;
    }
    flush();
    return out;
}

}  // namespace

std::optional<std::string> PageSections(const std::string& markdown, std::string& error)
{
    const std::vector<std::string> lines = Lines(markdown);
    std::string out;
    bool inSection = false;
    // .SH already starts a paragraph, so a .PP straight after it would add an empty one.
    bool afterHeading = false;   // no paragraph macro straight after .SH
    enum { Nothing, Paragraph, Tagged, Bullet } block = Nothing;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trimmed(lines[i]);
        const auto wrong = [&](const char* why) {
            error = "line " + std::to_string(i + 1) + ": " + why;
            return std::nullopt;
        };
        if (line.empty()) {
            // A blank line ends any block, so the next line starts a new paragraph, term or
            // bullet.
            block = Nothing;
            continue;
        }
        if (line.rfind("## ", 0) == 0) {
            // Only "## " lines start sections; their titles are upper-cased as man page headings
            // are.
            out += ".SH " + Roff(Upper(Trimmed(line.substr(3)))) + "\n";
            inSection = true;
            afterHeading = true;
            block = Nothing;
            continue;
        }
        if (!inSection)
            continue;  // the file's title and introduction, for those who read it as it is
        // Only .PP is dropped after a heading; .TP and the bullet macro are still written.
        const auto paragraph = [&](const std::string& macro) {
            if (!(afterHeading && macro == ".PP"))
                out += macro + "\n";
            afterHeading = false;
        };
        if (line.rfind("```", 0) == 0) {
            paragraph(".PP");
            // Lines between the fences keep their own indentation and are shown unfilled, indented
            // four, each escaped by Roff so a leading "." stays text.
            out += ".RS 4\n.nf\n";
            size_t end = i + 1;
            for (; end < lines.size() && Trimmed(lines[end]).rfind("```", 0) != 0; ++end) {
                std::string shown = Roff(lines[end]);
                // An empty line is written as the zero-width \& so it is still a line of the
                // block.
                out += (shown.empty() ? std::string("\\&") : shown) + "\n";
            }
            if (end == lines.size())
                return wrong("a block that is not closed with ```");
            out += ".fi\n.RE\n";
            // Jumps to the closing fence, which the loop's ++i then steps past.
            i = end;
            block = Nothing;
            continue;
        }
        // Further ": " lines stay in the same tagged block, so one term can take several lines of
        // definition.
        if (line.rfind(": ", 0) == 0) {
            if (block != Tagged)
                return wrong("\": \" without a term on the line before");
            out += Inline(Trimmed(line.substr(2))) + "\n";
            continue;
        }
        // A line becomes a term only when no block is open and the next line starts with ": ",
        // e.g. "`--base DIR`" followed by ": The folder."; a term must therefore follow a blank
        // line, a heading or a code block.
        if (block == Nothing && i + 1 < lines.size() && Trimmed(lines[i + 1]).rfind(": ", 0) == 0) {
            paragraph(".TP");
            out += Inline(line) + "\n";
            block = Tagged;
            continue;
        }
        // A line in a bullet's block that does not start with "- " falls through below and is
        // added to that item's text.
        if (line.rfind("- ", 0) == 0) {
            paragraph(".IP \\(bu 2");
            out += Inline(Trimmed(line.substr(2))) + "\n";
            block = Bullet;
            continue;
        }
        // Only a paragraph's first line writes .PP; roff fills the lines after it into the same
        // paragraph.
        if (block == Nothing) {
            paragraph(".PP");
            block = Paragraph;
        }
        out += Inline(line) + "\n";
    }
    return out;
}

std::string ManPage(const ProgramDoc& doc, const std::vector<std::string>& seeAlso, const std::string& sections)
{
    std::string out;
    out += ".\\\" Made from the program's own option table (" + doc.program + " --dump-options).\n";
    out += Heading(doc.program, doc.version);
    // A "name \- summary" line is the form whatis and apropos read from the NAME section.
    out += ".SH NAME\n" + Roff(doc.program) + " \\- " + Roff(doc.summary) + "\n";
    out += ".SH SYNOPSIS\n.B " + Roff(doc.program) + "\n" + Roff(doc.synopsis) + "\n";
    out += ".SH DESCRIPTION\n";
    std::vector<std::string> paragraph;
    // Description lines are trimmed and blank ones dropped, so {"Reads a file", "", "  and writes
    // it"} becomes one paragraph, "Reads a file and writes it".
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
        // Names {"-p", "--port"} with value "DEV" give "\fB\-p\fR, \fB\-\-port\fR \fIDEV\fR".
        out += ".TP\n" + Join(names, ", ") + (o.value.empty() ? "" : " " + Italic(o.value)) + "\n" + Roff(o.text)
               + "\n";
    }
    if (!doc.exitStatus.empty())
        out += ".SH EXIT STATUS\n" + ExitStatusSection(doc.exitStatus);
    // Hand-written sections are already roff from PageSections and come after the generated ones,
    // before SEE ALSO.
    out += sections;
    out += SeeAlsoSection(seeAlso);
    return out;
}

std::string HandWrittenPage(const std::string& program, const std::string& version, const std::string& sections,
                            const std::vector<std::string>& seeAlso)
{
    // No NAME or SYNOPSIS is generated here; the Markdown's own "## " sections provide every
    // section but SEE ALSO.
    return ".\\\" Made from the page's Markdown text by optdoc.\n" + Heading(program, version) + sections
           + SeeAlsoSection(seeAlso);
}

std::string BashCompletion(const ProgramDoc& doc)
{
    // Characters other than letters and digits become '_', so "my-tool" gives "_my_tool"; the
    // helper functions add _words, _ini and _models to that name.
    std::string function = "_";
    for (const char c : doc.program)
        function += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';

    std::vector<std::string> all, files, folders, ports, plain;
    std::vector<std::pair<std::string, std::vector<std::string>>> choices;
    std::vector<std::pair<std::string, IniModels>> models;
    for (const Option& o : doc.options) {
        const std::string pattern = Join(o.names, "|");
        all.insert(all.end(), o.names.begin(), o.names.end());
        // An option without a value joins no case branch, so the word after it is completed as an
        // option or an argument.
        if (o.value.empty())
            continue;
        std::vector<std::string> words;
        switch (KindOf(o, words)) {
        case ValueKind::Files: files.push_back(pattern); break;
        case ValueKind::Folders: folders.push_back(pattern); break;
        case ValueKind::Ports: ports.push_back(pattern); break;
        case ValueKind::Choices: choices.emplace_back(pattern, words); break;
        case ValueKind::Models: models.emplace_back(pattern, *o.models); break;
        case ValueKind::None: plain.push_back(pattern); break;
        }
    }

    std::ostringstream out;
    out << "# bash completion for " << doc.program << "                 -*- shell-script -*-\n"
        << "# Made from the program's own option table (" << doc.program << " --dump-options).\n\n";
    if (!choices.empty())
        out << "# The words of $1 (one a line) that begin with the word being completed; a word that\n"
            << "# begins with \"!\" is offered as \\! so that the shell's history expansion leaves it be.\n"
            << function << "_words()\n{\n"
            << "    local word plain=${cur//\\\\!/!}\n"
            << "    COMPREPLY=()\n"
            << "    for word in $1; do\n"
            << "        [[ $word == \"$plain\"* ]] && COMPREPLY+=(\"${word//!/\\\\!}\")\n"
            << "    done\n}\n\n";
    if (!models.empty()) {
        out << "# The keys (in lower case) and values of a section of an INI file, key=value, the first of\n"
            << "# each key; at most 64 KiB of the file is read.\n"
            << function << "_ini()\n{\n"
            << "    head -c 65536 -- \"$1\" 2>/dev/null | awk -v want=\"$2\" '\n"
            << "        { sub(/\\r$/, \"\"); line = $0; gsub(/^[ \\t]+|[ \\t]+$/, \"\", line) }\n"
            << "        line ~ /^\\[/ { section = tolower(line); gsub(/^\\[[ \\t]*|[ \\t]*\\]$/, \"\", section); next }\n"
            << "        section == want && (eq = index(line, \"=\")) > 0 {\n"
            << "            key = tolower(substr(line, 1, eq - 1)); sub(/[ \\t]+$/, \"\", key)\n"
            << "            if (!(key in seen)) { seen[key] = 1; value = substr(line, eq + 1); sub(/^[ \\t]+/, \"\", value); print key \"=\" value }\n"
            << "        }'\n}\n\n";
        // Only the first option that takes models gets a _models function.
        for (const auto& [pattern, m] : models) {
            (void)pattern;
            out << "# The models of the INI files in folder $1: each model's caption and folder (a model\n"
                << "# without a caption is not offered), one a line.\n"
                << function << "_models()\n{\n"
                << "    local line customer caption folder\n"
                << "    local -A found=()\n"
                << "    while IFS= read -r line; do found[${line%%=*}]=${line#*=}; done < <(" << function
                << "_ini \"$1/" << m.programIni << "\" inifiles)\n"
                << "    customer=${found[customer]-" << ShellQuoted(m.customerIni) << "}\n"
                << "    found=()\n"
                << "    while IFS= read -r line; do found[${line%%=*}]=${line#*=}; done < <(" << function
                << "_ini \"$1/$customer\" buttons; " << function << "_ini \"$1/$customer\" dirs)\n";
            // Keys button<n> and dir<n>, counted from 1, override the dump's caption and folder;
            // ${x-default} falls back only when a key is unset, so "button1=" with no value hides
            // model 1.
            for (size_t k = 0; k < m.models.size(); ++k) {
                const std::string n = std::to_string(k + 1);
                out << "    caption=${found[button" << n << "]-" << ShellQuoted(m.models[k].first) << "} folder=${found[dir"
                    << n << "]-" << ShellQuoted(m.models[k].second) << "}\n"
                    << "    [[ -n $caption ]] && printf '%s\\n' \"$caption\" \"$folder\"\n";
            }
            out << "}\n\n";
            break;  // one option of a program takes models
        }
    }
    out << function << "()\n{\n"
        << "    local IFS=$'\\n' cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
        << "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        << "    # --option=value: bash splits it at the '='.\n"
        << "    if [[ $cur == = ]]; then\n        cur=\n"
        << "    elif [[ $prev == = ]] && (( COMP_CWORD > 1 )); then\n"
        << "        prev=${COMP_WORDS[COMP_CWORD-2]}\n    fi\n"
        << "    COMPREPLY=()\n"
        << "    case $prev in\n";
    // Each option is in exactly one group, so the order of the case branches never decides which
    // one matches.
    for (const auto& [pattern, words] : choices)
        out << "    " << pattern << ")\n        " << function << "_words " << WordList(words) << "\n        return ;;\n";
    for (const auto& [pattern, m] : models) {
        (void)m;
        out << "    " << pattern << ")\n"
            << "        # The models of the INI files in the base folder: --base's, else the working folder.\n"
            << "        local base=. i\n"
            << "        for ((i = 1; i < COMP_CWORD - 1; ++i)); do\n"
            << "            [[ ${COMP_WORDS[i]} == --base ]] || continue\n"
            << "            base=${COMP_WORDS[i+1]}\n"
            << "            [[ $base == = ]] && base=${COMP_WORDS[i+2]}\n"
            << "        done\n"
            << "        [[ $base == \\~* ]] && base=$HOME${base:1}\n"
            << "        compopt -o filenames 2>/dev/null\n"
            << "        COMPREPLY=($(compgen -W \"$(" << function << "_models \"$base\")\" -- \"$cur\") $(compgen -d -- \"$cur\"))\n"
            << "        return ;;\n";
        // Only the first models option gets a branch, matching the single _models function.
        break;
    }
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
    // A value with no known kind offers nothing, instead of falling through to the completion of
    // option names.
    if (!plain.empty())
        out << "    " << Join(plain, "|") << ")\n        return ;;\n";
    out << "    esac\n"
        << "    if [[ $cur == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W " << WordList(all) << " -- \"$cur\"))\n"
        << "        return\n    fi\n";
    // Only a program that takes arguments offers file names for words that are not options.
    if (!doc.arguments.empty())
        out << "    compopt -o filenames 2>/dev/null\n"
            << "    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    // complete is run only when the function definition succeeds, and it binds the function to the
    // program's own name.
    out << "} &&\n    complete -F " << function << " " << doc.program << "\n";
    return out.str();
}

}  // namespace optdoc
