// The dump read back, and what the manual page and the completion make of an option's value.

#include "option_doc.h"

#include <gtest/gtest.h>

namespace {

// A program whose texts exercise escaping and value handling: a description line starting with a
// dot and holding a backslash, a tab inside an option's text, and option values that are
// lower-case choices, capital choices, a choice mixed with a comma list, a file, a folder
// alternative, a device alternative and a free word.
optdoc::ProgramDoc Sample()
{
    optdoc::ProgramDoc doc;
    doc.program = "x-flash";
    doc.version = "1.2.3";
    doc.summary = "program a board";
    doc.synopsis = "[options] [FILE]";
    doc.description = {".dot at a line's start, back\\slash", "Programs a board."};
    // The tests below index into this list, so its order matters: 3 is --entry, 4 is --trace, 5 is
    // --model and 7 is -h/--help.
    doc.options = {{{"--port"}, "N|DEVICE", "Serial port."},
                   {{"--memory"}, "cpu|external|data", "Memory."},
                   {{"--cpu"}, "C167|ST10F168", "Processor."},
                   {{"--entry"}, "none|RESET,BOOT", "Entry lines."},
                   {{"--trace"}, "FILE", "Trace\tfile."},
                   {{"--model"}, "NAME|DIR", "Model."},
                   {{"--baud"}, "RATE", "Baud rate."},
                   {{"-h", "--help"}, "", "Help."}};
    doc.arguments = {{"FILE", "[FILE]", "The file."}};
    // Laid out like --help's table: a header line, rows of a code then its text, an indented
    // continuation of row 2, and a closing sentence. The page test expects the header dropped,
    // each code as a .TP tag, the continuation on the next line and the sentence as .PP.
    doc.exitStatus = {"Exit status:", "  0    done", "  2    input file: FILE cannot be", "       read",
                      "With --repeat: the last board's."};
    return doc;
}

TEST(OptionDump, ReadsBackWhatIsWrittenWithTabsAndLineEndsFlattened)
{
    const optdoc::ProgramDoc doc = Sample();
    std::string error;
    const auto read = optdoc::ReadDump(optdoc::WriteDump(doc), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->program, "x-flash");
    EXPECT_EQ(read->description, doc.description);
    EXPECT_EQ(read->exitStatus, doc.exitStatus);
    ASSERT_EQ(read->options.size(), doc.options.size());
    // The tab inside the text becomes a space, since tabs separate the fields of a record.
    EXPECT_EQ(read->options[4].text, "Trace file.");
    EXPECT_EQ(read->options[7].names, (std::vector<std::string>{"-h", "--help"}));
    ASSERT_EQ(read->arguments.size(), 1u);
    EXPECT_EQ(read->arguments[0].syntax, "[FILE]");
}

TEST(OptionDump, RefusesWhatIsNoDump)
{
    // Each case pins the exact error text. An option record with only names and value lacks its
    // text field and is refused as no record; a name without a dash gets its own message.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "no program record"},
        {"version\t1\n", "no program record"},
        {"program\tx\nmystery\tvalue\n", "line 2: not a record of an option dump"},
        {"program\tx\noption\t--a\tFILE\n", "line 2: not a record of an option dump"},
        {"program\tx\noption\tport\tFILE\ttext\n", "line 2: an option name without its dash"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(optdoc::ReadDump(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(ManPage, EscapesRoffAndListsEveryPart)
{
    // Dashes are escaped as \-, the NAME line uses \-, option names are bold and values italic,
    // and both description lines share one paragraph.
    const std::string page = optdoc::ManPage(Sample(), {"y-upload(1)"});
    for (const char* part :
         {".TH X\\-FLASH 1 \"\" \"x\\-flash 1.2.3\" \"User Commands\"\n", ".SH NAME\nx\\-flash \\- program a board\n",
          ".SH SYNOPSIS\n.B x\\-flash\n[options] [FILE]\n",
          ".SH DESCRIPTION\n\\&.dot at a line's start, back\\eslash Programs a board.\n",
          ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nHelp.\n", ".TP\n\\fB\\-\\-port\\fR \\fIN|DEVICE\\fR\nSerial port.\n",
          ".SH EXIT STATUS\n.TP\n\\fB0\\fR\ndone\n.TP\n\\fB2\\fR\ninput file: FILE cannot be\nread\n"
          ".PP\nWith \\-\\-repeat: the last board's.\n",
          ".SH SEE ALSO\n\\fBy\\-upload\\fR(1)\n"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part << "\nin:\n" << page;
    }
    // A description line that begins with a dot stays text: no line of the page starts a request
    // that the page did not mean.
    EXPECT_EQ(page.find("\n.dot"), std::string::npos);
}

TEST(BashCompletion, OffersWhatEachValueTakes)
{
    // The function name is the program name with '-' turned into '_' and a leading '_' (x-flash
    // gives _x_flash).
    const std::string completion = optdoc::BashCompletion(Sample());
    const struct {
        const char* what;
        const char* text;
    } cases[] = {
        {"choices", "    --memory)\n        _x_flash_words $'cpu\\nexternal\\ndata'\n"},
        {"choices in capitals", "    --cpu)\n        _x_flash_words $'C167\\nST10F168'\n"},
        {"the words of a mixed value", "    --entry)\n        _x_flash_words $'none'\n"},
        {"files", "    --trace)\n        compopt -o filenames 2>/dev/null\n        COMPREPLY=($(compgen -f -- "},
        {"folders", "    --model)\n        compopt -o filenames 2>/dev/null\n        COMPREPLY=($(compgen -d -- "},
        {"devices", "    --port)\n        local device devices=()\n"},
        {"nothing for a free value", "    --baud)\n        return ;;\n"},
        {"every option name",
         "compgen -W $'--port\\n--memory\\n--cpu\\n--entry\\n--trace\\n--model\\n--baud\\n-h\\n--help' -- \"$cur\""},
        {"the function for the program", "} &&\n    complete -F _x_flash x-flash\n"},
    };
    for (const auto& c : cases)
        EXPECT_NE(completion.find(c.text), std::string::npos) << c.what << "\nin:\n" << completion;
}

TEST(OptionDump, CarriesEveryValueAndTheModelsOfAnOption)
{
    optdoc::ProgramDoc doc = Sample();
    // SetValues finds the option by any of its names; an unknown name returns false. The values
    // and models written are expected back unchanged from the dump.
    ASSERT_TRUE(optdoc::SetValues(doc.options, "--entry", {"none", "dtr,rts", "!dtr,!rts"}));
    EXPECT_FALSE(optdoc::SetValues(doc.options, "--nothing", {"a"}));
    doc.options[5].models = optdoc::IniModels{"Q.ini", "C.ini", {{"VR-10", "VR10"}, {"TX 31", "TX31"}}};
    std::string error;
    const auto read = optdoc::ReadDump(optdoc::WriteDump(doc), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->options[3].values, (std::vector<std::string>{"none", "dtr,rts", "!dtr,!rts"}));
    ASSERT_TRUE(read->options[5].models);
    EXPECT_EQ(read->options[5].models->customerIni, "C.ini");
    EXPECT_EQ(read->options[5].models->models[1], (std::pair<std::string, std::string>{"TX 31", "TX31"}));
    // A values record must directly follow the option record it names; here no such option
    // precedes it.
    EXPECT_FALSE(optdoc::ReadDump("program\tx\nvalues\t--a\tb\n", error));
    EXPECT_EQ(error, "line 2: values of an option that is not the one before");
}

TEST(PageSections, TurnsTheMarkdownOfAPageIntoRoff)
{
    const struct {
        const char* what;
        const char* markdown;
        const char* roff;
    } cases[] = {
        {"the introduction is left out, a section starts without a paragraph macro",
         "# title\nabout this file\n\n## Files\nA *word* and `code`.\n",
         ".SH FILES\nA \\fIword\\fR and \\fBcode\\fR.\n"},
        {"paragraphs", "## A\none\ntwo\n\nthree\n", ".SH A\none\ntwo\n.PP\nthree\n"},
        {"a term and its text", "## E\n`COM<n>`\n: The device\nof *n*.\n",
         ".SH E\n.TP\n\\fBCOM<n>\\fR\nThe device\nof \\fIn\\fR.\n"},
        {"a block as it is, a dot at a line's start kept from acting",
         "## X\n```sh sim\ntarget-sim --link COM1 &\n.hidden\n\n```\n",
         ".SH X\n.RS 4\n.nf\ntarget\\-sim \\-\\-link COM1 &\n\\&.hidden\n\\&\n.fi\n.RE\n"},
        {"bullets", "## B\n- one\n- two\n", ".SH B\n.IP \\(bu 2\none\n.IP \\(bu 2\ntwo\n"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto roff = optdoc::PageSections(c.markdown, error);
        ASSERT_TRUE(roff) << c.what << ": " << error;
        EXPECT_EQ(*roff, c.roff) << c.what;
    }
    std::string error;
    EXPECT_FALSE(optdoc::PageSections("## X\n```\nopen\n", error));
    // The error names the line of the opening fence, not the end of the text.
    EXPECT_EQ(error, "line 2: a block that is not closed with ```");
    // A ": text" line with no term directly before it is refused.
    EXPECT_FALSE(optdoc::PageSections("## X\n\n: text\n", error));
}

TEST(ManPage, PutsTheHandWrittenSectionsBeforeSeeAlso)
{
    // The hand-written roff is placed after EXIT STATUS and before SEE ALSO.
    const std::string page = optdoc::ManPage(Sample(), {"y-upload(1)"}, ".SH FILES\nf\n");
    EXPECT_LT(page.find(".SH EXIT STATUS"), page.find(".SH FILES"));
    EXPECT_LT(page.find(".SH FILES"), page.find(".SH SEE ALSO"));
    const std::string window = optdoc::HandWrittenPage("Win", "1.0", ".SH NAME\nWin \\- a window\n", {"x(1)"});
    // The page's first line is skipped because its content is not pinned here. The rest is
    // expected exactly: .TH with the name upper-cased, .nh, the given sections, then SEE ALSO.
    EXPECT_EQ(window.substr(window.find('\n') + 1),
              ".TH WIN 1 \"\" \"Win 1.0\" \"User Commands\"\n.nh\n.SH NAME\nWin \\- a window\n.SH SEE ALSO\n\\fBx\\fR(1)\n");
}

}  // namespace
