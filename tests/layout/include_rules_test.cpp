// The dependency rule over the repository's own tree, and over small trees
// with one breach planted each, as a change would bring it in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/layout/include_rules.h"

namespace fs = std::filesystem;

namespace {

TEST(IncludeRules, TheTreeKeepsTheRule)
{
    for (const IncludeBreach& b : FindIncludeBreaches(VEXO_SOURCE_DIR)) ADD_FAILURE() << DescribeBreach(b);
}

struct PlantedFile {
    const char* path;
    const char* text;
};

TEST(IncludeRules, PlantedBreachesAreNamedWithFileAndLine)
{
    // Present in every tree: Win32 modules of each program and portable ones.
    const PlantedFile common[] = {
        {"extractor/tolvex_console.h", "#pragma once\nvoid Show();\n"},
        {"extractor/tolvex_console.cpp", "#include \"extractor/tolvex_console.h\"\n#include <windows.h>\n"},
        {"extractor/target_rules.h", "#pragma once\n"},
        {"extractor/archive/entry_reader.h", "#pragma once\n"},
        {"updater/updater_state.h", "#pragma once\n#include <windows.h>\n"},
        {"updater/parameter_tokenizer.h", "#pragma once\n"},
        {"vexopack/commands/tool_options.h", "#pragma once\n#include \"extractor/target_rules.h\"\n"},
        {"vexopack/system/platform.h", "#pragma once\n"},
        {"vexopack/system/platform_windows.cpp", "#include <windows.h>\n#include \"updater/parameter_tokenizer.h\"\n"},
        {"vexopack/writer/archive_writer.h", "#pragma once\n#include \"vexopack/system/platform.h\"\n"},
        {"vexopack/tree/tree_scan.h", "#pragma once\n#include \"vexopack/writer/archive_writer.h\"\n"},
    };
    struct Case {
        const char* what;
        PlantedFile planted;
        int line;
        const char* rule;  // a part of the rule's text
    } cases[] = {
        {"Windows header in the reader", {"extractor/archive/entry_reader.cpp", "#include \"extractor/archive/entry_reader.h\"\n#  include <Windows.h>\n"}, 2, "no Windows header"},
        {"a program's console from the reader, spelled relative", {"extractor/archive/prompt.cpp", "#include <cstdint>\n\n#include \"../tolvex_console.h\"\n"}, 3, "portable file includes no Win32"},
        {"Win32 state in a portable updater file", {"updater/update_options.cpp", "#include \"updater/parameter_tokenizer.h\"\n#include \"updater/updater_state.h\"\n"}, 2, "portable file includes no Win32"},
        {"the extractor's console in the tool", {"vexopack/commands/list.cpp", "#include \"vexopack/commands/tool_options.h\"\n#include \"extractor/tolvex_console.h\"\n"}, 2, "the tool includes only portable"},
        {"the updater's state in the tool's platform file", {"vexopack/system/platform_posix.cpp", "#include \"updater/updater_state.h\"\n"}, 1, "the tool includes only portable"},
        {"a Windows header in a command", {"vexopack/commands/list.cpp", "#include \"vexopack/commands/tool_options.h\"\n#include <Windows.h>\n"}, 2, "only the Windows halves of system/"},
        {"a Windows header in a portable header of the seam", {"vexopack/system/terminal.h", "#pragma once\n#include <io.h>\n"}, 2, "only the Windows halves of system/"},
        {"the options in the writer", {"vexopack/writer/archive_writer.cpp", "#include \"vexopack/writer/archive_writer.h\"\n#include \"vexopack/commands/tool_options.h\"\n"}, 2, "the writer includes nothing of the tree"},
        {"the tree in the writer", {"vexopack/writer/frame_pool.cpp", "#include \"vexopack/tree/tree_scan.h\"\n"}, 1, "the writer includes nothing of the tree"},
        {"the options in the tree", {"vexopack/tree/path_glob.cpp", "#include \"vexopack/commands/tool_options.h\"\n"}, 1, "the tree includes nothing of the commands"},
        {"the writer in the seam", {"vexopack/system/file_open_posix.cpp", "#include \"vexopack/writer/archive_writer.h\"\n"}, 1, "system/ includes nothing else"},
        {"the updater from the extractor", {"extractor/command_line.cpp", "#include \"updater/parameter_tokenizer.h\"\n"}, 1, "extractor/ includes neither"},
        {"the tool from the reader", {"extractor/archive/name_check.cpp", "#include \"vexopack/commands/tool_options.h\"\n"}, 1, "extractor/ includes neither"},
        {"the extractor from the updater", {"updater/log_line.cpp", "\n#include \"extractor/archive/entry_reader.h\"\n"}, 2, "updater/ includes neither"},
        {"the tool from the updater", {"updater/own_names.cpp", "#include \"vexopack/commands/tool_options.h\"\n"}, 1, "updater/ includes neither"},
        {"test support in the product", {"vexopack/writer/archive_writer.cpp", "#include \"tests/support/test_data.h\"\n"}, 1, "nothing of tests/"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path root = fs::path(VEXO_BINARY_DIR) / "tests/layout/planted" / std::to_string(n++);
        fs::remove_all(root);
        auto plant = [&](const PlantedFile& f) {
            fs::create_directories((root / f.path).parent_path());
            std::ofstream(root / f.path) << f.text;
        };
        for (const PlantedFile& f : common) plant(f);
        EXPECT_TRUE(FindIncludeBreaches(root.string()).empty()) << "the tree before the breach";
        fs::create_directories(root / "tests/support");
        std::ofstream(root / "tests/support/test_data.h") << "#pragma once\n";
        plant(c.planted);
        std::vector<IncludeBreach> breaches = FindIncludeBreaches(root.string());
        ASSERT_EQ(1u, breaches.size());
        EXPECT_EQ(c.planted.path, breaches[0].file);
        EXPECT_EQ(c.line, breaches[0].line);
        EXPECT_NE(std::string::npos, breaches[0].rule.find(c.rule)) << breaches[0].rule;
        EXPECT_NE(std::string::npos, DescribeBreach(breaches[0]).find(std::string(c.planted.path) + ":" +
                                                                        std::to_string(c.line) + ":"));
        fs::remove_all(root);
    }
}

}  // namespace
