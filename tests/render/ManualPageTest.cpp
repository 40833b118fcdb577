// opx7-render's manual page, written by hand, held to the options the renderer's help (made
// from the parameter table and the code that checks each value) lists.

#include <OPX7Programs.h>
#include <Options.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace QLM::Test
{
namespace
{
/** The page as the package installs it: its placeholders filled as make-package.sh fills them. */
std::string installedPage()
{
    auto page = juce::File (OPX7_RENDER_MANUAL_PAGE_PATH).loadFileAsString();
    page = page.replace ("@OPX7_VERSION@", OPX7_VERSION).replace ("@OPX7_LAST_PROGRAM@", juce::String (OPX7Programs::count - 1));
    return page.replace ("\\-", "-").toStdString();
}

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in (text);

    for (std::string line; std::getline (in, line);)
        lines.push_back (line);

    return lines;
}

/** An option's value as a comparable word: a choice's positions in one order, as the help and
    the page may list them differently; a range or a placeholder as written. */
std::string valueWord (std::string value)
{
    if (value.find ('|') == std::string::npos)
        return value;

    std::vector<std::string> choices;
    std::istringstream in (value);

    for (std::string choice; std::getline (in, choice, '|');)
        choices.push_back (choice);

    std::sort (choices.begin(), choices.end());
    value.clear();

    for (const auto& choice : choices)
        value += (value.empty() ? "" : "|") + choice;

    return value;
}

/** The figures a description gives: its ranges ("0 to 9") and defaults ("default 512"). */
std::string figuresOf (const std::string& description)
{
    static const std::regex figure (R"(\b\d+ to \d+\b|default:? \d+)");
    std::string figures;

    for (std::sregex_iterator it (description.begin(), description.end(), figure), end; it != end; ++it)
        figures += " [" + it->str() + "]";

    return figures;
}

/** "--name" -> its value and figures, from the help's option lines ("  --block N   samples
    per processed block (default 512)") and the lines that carry on their descriptions. */
std::map<std::string, std::string> helpOptions (const std::string& help)
{
    static const std::regex optionLine (R"(^  (--[a-z-]+)(?: (\S+))? +(.*)$)");
    std::map<std::string, std::pair<std::string, std::string>> found;
    std::string current;

    for (const auto& line : linesOf (help))
    {
        std::smatch match;

        if (std::regex_match (line, match, optionLine))
            found[current = match[1]] = { valueWord (match[2]), match[3] };
        else if (! current.empty() && line.rfind ("   ", 0) == 0)
            found[current].second += " " + line;
        else
            current.clear();
    }

    std::map<std::string, std::string> options;

    for (const auto& [name, entry] : found)
        options[name] = entry.first + figuresOf (entry.second);

    return options;
}

/** The same from the page's OPTIONS section: each .TP's tag line (".BI --gain " 0..100"") and
    the text up to the next paragraph. */
std::map<std::string, std::string> pageOptions (const std::string& page)
{
    static const std::regex tagLine (R"re(^\.(?:B|BI|BR) (--[a-z-]+)(?: "\s*([^"]*)")?$)re");
    const auto lines = linesOf (page);
    std::map<std::string, std::string> options;

    auto line = std::find (lines.begin(), lines.end(), ".SH OPTIONS");
    EXPECT_NE (line, lines.end()) << "the page has no OPTIONS section";

    while (line != lines.end() && ++line != lines.end() && line->rfind (".SH ", 0) != 0)
    {
        std::smatch match;

        if (*line != ".TP" || ++line == lines.end() || ! std::regex_match (*line, match, tagLine))
            continue;

        std::string description;

        for (auto text = line + 1; text != lines.end() && text->rfind (".TP", 0) != 0 && text->rfind (".PP", 0) != 0
                                   && text->rfind (".SS", 0) != 0 && text->rfind (".SH", 0) != 0;
             ++text)
            description += " " + *text;

        options[match[1]] = valueWord (match[2]) + figuresOf (description);
    }

    return options;
}

/** The modes a synopsis names: "opx7-render --demo OUT", "opx7-render --curve OUT.png", ... */
std::set<std::string> modesIn (const std::string& synopsis)
{
    static const std::regex mode (R"(opx7-render (--[a-z-]+))");
    std::set<std::string> modes;

    for (std::sregex_iterator it (synopsis.begin(), synopsis.end(), mode), end; it != end; ++it)
        modes.insert ((*it)[1]);

    return modes;
}

std::string between (const std::string& text, const std::string& from, const std::string& to)
{
    const auto start = text.find (from);
    return start == std::string::npos ? std::string() : text.substr (start, text.find (to, start) - start);
}
} // namespace

TEST (RenderManualPage, ListsTheOptionsValuesRangesAndDefaultsTheRendererTakes)
{
    const auto help = Render::usageText().toStdString();
    const auto options = helpOptions (help);
    ASSERT_GT (options.size(), 10u) << help;
    ASSERT_EQ (options.count ("--gain"), 1u) << "the help's option lines are read";

    EXPECT_EQ (pageOptions (installedPage()), options);
}

TEST (RenderManualPage, ItsSynopsisNamesTheModesTheHelpNames)
{
    const auto modes = modesIn (between (Render::usageText().toStdString(), "usage:", "\n\n"));
    ASSERT_EQ (modes.count ("--demo"), 1u);

    EXPECT_EQ (modesIn (between (installedPage(), ".SH SYNOPSIS", ".SH DESCRIPTION")), modes);
}

} // namespace QLM::Test
