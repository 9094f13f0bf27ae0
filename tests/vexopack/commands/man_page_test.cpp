// The manual (docs/vexopack.1) and the help texts against the options the
// tool takes, read from the parser's own table (ToolOptionNames): every
// spelling must be in the rendered manual, in README.md and in the --help
// of each command that takes it, so an option added to the parser fails
// here until it is documented. The manual renders with man -l without a
// warning and installs with the tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/vexopack/commands/tool_harness.h"
#include "vexopack/commands/tool_options.h"

namespace fs = std::filesystem;

namespace {

std::string Manual()
{
    return std::string(VEXO_SOURCE_DIR) + "/docs/vexopack.1";
}

bool IsWordByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// True when text holds word with no letter, digit or '-' on either side
// ("-C" is not found in "--code-page", "--key-file" not in "--key-file-x").
bool HoldsWord(const std::string& text, const std::string& word)
{
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        bool before = at == 0 || !IsWordByte(text[at - 1]);
        bool after = at + word.size() == text.size() || !IsWordByte(text[at + word.size()]);
        if (before && after) return true;
    }
    return false;
}

std::vector<std::string> CommandsOf(const ToolOptionName& option)
{
    std::vector<std::string> commands;
    std::istringstream words(option.commands);
    for (std::string w; words >> w;) commands.push_back(w);
    return commands;
}

}  // namespace

TEST(ManPage, RendersAndNamesEveryOptionCommandExitCodeAndVariable)
{
    std::string folder = FreshFolder("man_page");
    CommandRun man = RunIn(folder, "MANWIDTH=100 man --warnings -l " + Quote(Manual()));
    ASSERT_EQ(man.exitCode, 0) << man.err;
    EXPECT_EQ(man.err, "");
    const std::string& text = man.out;
    Bytes readmeBytes = ReadFile(std::string(VEXO_SOURCE_DIR) + "/README.md");
    std::string readme(readmeBytes.begin(), readmeBytes.end());
    for (uint32_t i = 0; i < ToolOptionCount; ++i) {
        SCOPED_TRACE(ToolOptionNames[i].name);
        EXPECT_TRUE(HoldsWord(text, ToolOptionNames[i].name));
        EXPECT_TRUE(HoldsWord(readme, ToolOptionNames[i].name));
    }
    for (uint32_t i = 0; i < ToolCommandCount; ++i) {
        SCOPED_TRACE(ToolCommands[i]);
        EXPECT_NE(text.find(std::string("\n   ") + ToolCommands[i] + "\n"), std::string::npos) << "no section";
        EXPECT_NE(text.find(std::string("vexopack ") + ToolCommands[i]), std::string::npos) << "not in the synopsis";
    }
    size_t status = text.find("\nEXIT STATUS\n"), environment = text.find("\nENVIRONMENT\n");
    ASSERT_NE(status, std::string::npos);
    ASSERT_NE(environment, std::string::npos);
    std::string codes = text.substr(status, environment - status);
    for (const char* code : {"\n       0 ", "\n       1 ", "\n       2 "}) EXPECT_NE(codes.find(code), std::string::npos);
    EXPECT_NE(text.find("SOURCE_DATE_EPOCH", environment), std::string::npos);
}

// Each command's --help names every option the command takes; the
// options of every command are in the general help. Before, list --help
// lacked --json and update --help the options of pack it takes.
TEST(ManPage, EachCommandsHelpNamesItsOptions)
{
    std::string folder = FreshFolder("man_page_help");
    CommandRun general = RunIn(folder, Tool() + " --help");
    ASSERT_EQ(general.exitCode, 0);
    for (uint32_t c = 0; c < ToolCommandCount; ++c) EXPECT_TRUE(HoldsWord(general.out, ToolCommands[c]));
    for (uint32_t c = 0; c < ToolCommandCount; ++c) {
        std::string command = ToolCommands[c];
        SCOPED_TRACE(command);
        CommandRun help = RunIn(folder, Tool() + " " + command + " --help");
        ASSERT_EQ(help.exitCode, 0);
        for (uint32_t i = 0; i < ToolOptionCount; ++i) {
            for (const std::string& taker : CommandsOf(ToolOptionNames[i])) {
                if (taker != command && taker != "*") continue;
                SCOPED_TRACE(ToolOptionNames[i].name);
                EXPECT_TRUE(HoldsWord(taker == "*" ? general.out : help.out, ToolOptionNames[i].name));
            }
        }
    }
    // An option is refused by a command that does not take it, with exit 2.
    CommandRun refused = RunIn(folder, Tool() + " info -v p.exe");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "vexopack: info takes no -v (see vexopack info --help)\n");
}

// cmake --install puts the tool in bin and the manual in share/man/man1.
TEST(ManPage, InstalledWithTheTool)
{
    std::string folder = FreshFolder("man_page_install");
    CommandRun install = RunIn(folder, "cmake --install " + Quote(VEXO_BINARY_DIR) + " --prefix " + Quote(folder + "/usr"));
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    EXPECT_TRUE(fs::exists(folder + "/usr/bin/vexopack"));
    EXPECT_EQ(ReadFile(folder + "/usr/share/man/man1/vexopack.1"), ReadFile(Manual()));
    CommandRun version = RunIn(folder, "usr/bin/vexopack --version");
    EXPECT_EQ(version.out, std::string(ToolVersion) + "\n");
}
