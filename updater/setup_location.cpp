#include "updater/setup_location.h"

namespace {

struct NoSetupLocation {
    int32_t length;  // 0 or below: the text matches as a prefix of a folder name too
    const Utf16Unit* text;
};

const NoSetupLocation NoSetupLocations[] = {
    {12, VEXO_U16("\\GRYPHONLIVE")},
    {15, VEXO_U16("\\MOLTENBRIDGEUP")},
    {-1, VEXO_U16("\\HALCYONPACKMAKER")},
    {0, nullptr},
};

}  // namespace

const Utf16Unit* FindNoSetupLocation(const Utf16Unit* ownPath)
{
    for (const NoSetupLocation* row = NoSetupLocations; row->text != nullptr; ++row) {
        const Utf16Unit* found = FindText(ownPath, row->text);
        if (found == nullptr) continue;
        if (row->length <= 0 || found[row->length] == '\\') return row->text;
    }
    return nullptr;
}
