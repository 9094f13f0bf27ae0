// See update_run.h.
#include "vexopack/commands/update_run.h"

#include "extractor/archive/directory_reader.h"
#include "updater/log_line.h"
#include "updater/parameter_tokenizer.h"
#include "updater/update_options.h"
#include "updater/utf16_text.h"
#include "vexopack/commands/entry_text.h"
#include "vexopack/commands/update_params.h"
#include "vexopack/commands/utf16_text.h"

namespace {

std::string UnitsToUtf8(const Utf16Unit* text)
{
    std::vector<uint8_t> bytes;
    for (const Utf16Unit* p = text; *p != 0; ++p) bytes.push_back(uint8_t(*p)), bytes.push_back(uint8_t(*p >> 8));
    bytes.push_back(0), bytes.push_back(0);
    return Utf16ToUtf8(bytes);
}

}  // namespace

UpdateRun ReadUpdateRun(const PackageFacts& facts)
{
    UpdateRun run;
    // The updater's own tokenizer on the block as stored, up to its first NUL.
    std::vector<Utf16Unit> text;
    for (size_t i = 0; i + 1 < facts.parameterBytes.size(); i += 2) {
        Utf16Unit unit = Utf16Unit(facts.parameterBytes[i] | facts.parameterBytes[i + 1] << 8);
        if (unit == 0) break;
        text.push_back(unit);
    }
    text.push_back(0);
    Utf16Unit* tokens[TokenLimit];
    uint32_t count = 0;
    run.tooManyTokens = TokenizeParameters(text.data(), IsAsciiSeparator, tokens, &count) == TokenizeTooMany;
    for (uint32_t i = 0; i < count; ++i) run.tokens.push_back(UnitsToUtf8(tokens[i]));
    // The refusals, the Setup as written and whether it is packed are
    // update's own checks; the other settings come from the updater's parser.
    BuiltInParameters checked;
    run.refusal = CheckBuiltInParameters(facts.parameters, &checked);
    if (run.refusal.empty()) {
        UpdaterOptions settings;
        SetDefaultOptions(&settings);
        const Utf16Unit* args[TokenLimit + 2] = {nullptr};
        for (uint32_t i = 0; i < count; ++i) args[i + 1] = tokens[i];
        uint32_t mask = 0;
        const Utf16Unit* failed = nullptr;
        ParseOptions(args, &settings, &mask, &failed);
        run.setupFile = checked.setupFile;
        run.setupParameters = UnitsToUtf8(settings.setupParameters);
        run.folderName = UnitsToUtf8(settings.folderName);
        run.noSetup = settings.noSetup;
        run.deleteWithoutAsking = settings.deleteWithoutAsking;
        run.waitForSetup = settings.waitForSetup;
        run.hideConsole = settings.hideConsole;
        run.verbose = (mask & LogMaskEcho) != 0;
    }
    run.setupKnown = !facts.namesNeedKey;
    std::vector<std::string> entries;
    for (uint32_t i = 0; run.setupKnown && i < LoadedDirectory().fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        entries.push_back(EntryPath(f, '/'));
    }
    run.setupInPackage = SetupInPackage(run.setupFile, entries);
    return run;
}

