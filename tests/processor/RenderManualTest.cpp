#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

// The renderer's --help and its manual page are written apart; they must name the same options.

namespace
{
using Names = std::set<std::string>;

// -x or --name: dashes, then a letter or digit, then letters, digits and dashes.
bool isOptionName (const std::string& token)
{
    const auto dashes = token.rfind ("--", 0) == 0 ? 2u : token.rfind ("-", 0) == 0 ? 1u : 0u;
    if (dashes == 0 || token.size() == dashes || ! std::isalnum ((unsigned char) token[dashes]))
        return false;
    for (auto i = dashes; i < token.size(); ++i)
        if (! std::isalnum ((unsigned char) token[i]) && token[i] != '-')
            return false;
    return true;
}

void addOptionNames (const std::string& text, Names& names)
{
    std::string token;
    for (const char c : text + " ")
    {
        if (c == ' ' || c == ',' || c == '"' || c == '=' || c == '\t')
        {
            if (isOptionName (token))
                names.insert (token);
            token.clear();
        }
        else
            token += c;
    }
}

/** Options that begin a line of the option list: "  -o, --out FILE     the output file". */
Names optionsInHelp (const juce::String& help)
{
    Names names;
    for (const auto& line : juce::StringArray::fromLines (help))
    {
        // Option lines are indented by two spaces; a description's own lines stand further in.
        if (! line.startsWith ("  -"))
            continue;
        // The option column ends where two spaces set off the description.
        const auto column = line.trimStart().upToFirstOccurrenceOf ("  ", false, false);
        addOptionNames (column.toStdString(), names);
    }
    return names;
}

/** The tags of the .TP items in the OPTIONS section of a man(7) page. */
Names optionsInManual (const juce::String& page)
{
    Names names;
    bool inOptions = false, tagNext = false;
    for (auto line : juce::StringArray::fromLines (page))
    {
        if (line.startsWith (".SH"))
        {
            inOptions = line.fromFirstOccurrenceOf (".SH", false, false).trim().unquoted() == "OPTIONS";
            continue;
        }
        if (! inOptions)
            continue;
        if (line.startsWith (".TP"))
        {
            tagNext = true;
            continue;
        }
        if (! tagNext)
            continue;
        tagNext = false;
        for (const auto* font : { "\\fB", "\\fI", "\\fR", "\\fP" })
            line = line.replace (font, "");
        line = line.replace ("\\-", "-");
        if (line.startsWith ("."))
            line = line.fromFirstOccurrenceOf (" ", false, false);
        addOptionNames (line.toStdString(), names);
    }
    return names;
}

std::string describe (const Names& names)
{
    std::string s;
    for (const auto& n : names)
        s += n + " ";
    return s;
}

TEST (RenderManual, NamesTheOptionsThatHelpNames)
{
    // The parsers themselves, on the shapes both texts use.
    EXPECT_EQ (optionsInHelp ("usage: x [options]\n"
                              "  --clarity X        Clarity, 0..1\n"
                              "                     --not-a-tag in a description\n"
                              "  -o, --out FILE     the output file (the same as --out-dir, a word)\n"
                              "  --quiet            no progress line\n"),
               (Names { "--clarity", "-o", "--out", "--quiet" }));
    EXPECT_EQ (optionsInManual (".SH SYNOPSIS\n.TP\n.B \\-\\-synopsis\n"
                                ".SH OPTIONS\nText naming \\-\\-mentioned.\n"
                                ".TP\n.BI \\-\\-clarity \" X\"\nClarity, see \\-\\-air.\n"
                                ".TP\n.BR \\-o \", \" \\-\\-out \" \\fIFILE\\fR\"\nThe output file.\n"
                                ".TP\n\\fB\\-\\-quiet\\fR\nNo progress line.\n"
                                ".SH EXIT STATUS\n.TP\n.B 0\nDone.\n"),
               (Names { "--clarity", "-o", "--out", "--quiet" }));

    const juce::File tool { ORVANE_BINARY_DIR "/tools/orvane-render" };
    ASSERT_TRUE (tool.existsAsFile()) << "build the orvane-render target first";
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { tool.getFullPathName(), "--help" }, juce::ChildProcess::wantStdOut));
    const auto help = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    EXPECT_EQ (process.getExitCode(), 0u);

    const juce::File page { ORVANE_SOURCE_DIR "/packaging/man/orvane-render.1.in" };
    ASSERT_TRUE (page.existsAsFile());

    const auto inHelp = optionsInHelp (help);
    const auto inManual = optionsInManual (page.loadFileAsString());
    EXPECT_TRUE (inHelp.count ("--help") == 1 && inHelp.count ("--version") == 1) << describe (inHelp);
    EXPECT_EQ (inHelp, inManual) << "--help: " << describe (inHelp) << "\nmanual: " << describe (inManual);
}
} // namespace
