#include "updater/update_options.h"

#include "updater/log_line.h"
#include "updater/update_log.h"

namespace {

enum OptionId : int {
    OptionSetupFile,
    OptionNoSetup,
    OptionVerbose,
    OptionNoWait,
    OptionSetupParameters,
    OptionFolderName,
    OptionDeleteWithoutAsking,
    OptionNoHide,
    OptionHelp,
};

struct OptionRow {
    const Utf16Unit* text;
    OptionId id;
};

// Compared in this order; the first equal one decides.
const OptionRow OptionTable[] = {
    {VEXO_U16("/S"), OptionSetupFile},
    {VEXO_U16("/X"), OptionNoSetup},
    {VEXO_U16("/V"), OptionVerbose},
    {VEXO_U16("/W"), OptionNoWait},
    {VEXO_U16("/A"), OptionSetupParameters},
    {VEXO_U16("/F"), OptionFolderName},
    {VEXO_U16("/D"), OptionDeleteWithoutAsking},
    {VEXO_U16("/H"), OptionNoHide},
    {VEXO_U16("/?"), OptionHelp},
};

const OptionRow* FindOption(const Utf16Unit* argument)
{
    for (const OptionRow& row : OptionTable) {
        if (EqualIgnoringAsciiCase(argument, row.text)) return &row;
    }
    return nullptr;
}

}  // namespace

void SetDefaultOptions(UpdaterOptions* options)
{
    CopyText(options->setupFile, PathBufferSize, VEXO_U16("Disk1\\Setup.exe"));
    options->setupParameters[0] = 0;
    CopyText(options->folderName, PathBufferSize, VEXO_U16("Disk1"));
    options->noSetup = false;
    options->deleteWithoutAsking = false;
    options->waitForSetup = true;
    options->hideConsole = true;
}

ParseResult ParseOptions(const Utf16Unit* const* args, UpdaterOptions* options,
                         uint32_t* logMask, const Utf16Unit** failedOption)
{
    *failedOption = nullptr;
    for (uint32_t i = 1; args[i] != nullptr; ++i) {
        WriteLog(LogLevelDetail, VEXO_U16("Parameter %s"), args[i]);
        const OptionRow* option = FindOption(args[i]);
        if (option == nullptr) continue;

        Utf16Unit* setting = nullptr;
        uint32_t capacity = 0;
        switch (option->id) {
        case OptionSetupFile:
            setting = options->setupFile;
            capacity = PathBufferSize;
            break;
        case OptionSetupParameters:
            setting = options->setupParameters;
            capacity = SetupParametersSize;
            break;
        case OptionFolderName:
            setting = options->folderName;
            capacity = PathBufferSize;
            break;
        case OptionNoSetup:
            options->noSetup = true;
            break;
        case OptionVerbose: {
            uint32_t oldMask = *logMask;
            *logMask = oldMask | LogMaskEcho;
            WriteLog(LogLevelDetail, VEXO_U16("%s mask=0x%08X->0x%08X"), VEXO_U16("SetMask"),
                     oldMask, *logMask);
            break;
        }
        case OptionNoWait:
            options->waitForSetup = false;
            break;
        case OptionDeleteWithoutAsking:
            options->deleteWithoutAsking = true;
            break;
        case OptionNoHide:
            options->hideConsole = false;
            break;
        case OptionHelp:
            return ParseShowUsage;
        }
        if (setting == nullptr) continue;

        const Utf16Unit* value = args[i + 1];
        if (value == nullptr) {
            *failedOption = option->text;
            WriteLog(LogLevelError, VEXO_U16("Error: Parameter %s <NOT-FOUND>"), option->text);
            return ParseValueMissing;
        }
        // A cut path or parameter text would name another file or folder
        // than the one asked for, so an overlong value is refused whole.
        if (TextLength(value) >= capacity) {
            *failedOption = option->text;
            WriteLog(LogLevelError, VEXO_U16("Error: Parameter %s is too long (%u characters)"),
                     option->text, TextLength(value));
            return ParseValueTooLong;
        }
        CopyText(setting, capacity, value);
        ++i;
    }
    return ParseDone;
}
