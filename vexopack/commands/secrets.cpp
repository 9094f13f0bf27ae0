// The key and the password, from a file, a variable or the terminal.
// See secrets.h.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "extractor/archive/archive_format.h"
#include "vexopack/commands/secrets.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/system/terminal.h"

namespace fs = std::filesystem;

std::string ReadSecret(const SecretSource& source, const char* what, bool confirm, std::string* secret)
{
    secret->clear();
    std::string w = what;
    if (source.kind == SecretFile) {
        std::ifstream in(fs::u8path(source.value), std::ios::binary);
        if (!in) return "cannot read the " + w + " file '" + source.value + "'";
        std::getline(in, *secret);
        if (!secret->empty() && secret->back() == '\r') secret->pop_back();
    } else if (source.kind == SecretEnv) {
        const char* value = getenv(source.value.c_str());
        if (value == nullptr) return "the environment variable " + source.value + " is not set";
        *secret = value;
    } else if (source.kind == SecretPrompt) {
        std::string again;
        if (!ReadHiddenLine(("Enter the " + w + ": ").c_str(), secret))
            return "no terminal to ask for the " + w;
        if (confirm && (!ReadHiddenLine(("Enter the " + w + " again: ").c_str(), &again) || again != *secret))
            return "the two " + w + "s differ";
    }
    if (source.kind == SecretNone) return "";
    if (w == "key" && (secret->empty() || secret->size() > KeyTextLimit ||
                        secret->find_first_of("\r\n") != std::string::npos))
        return "the key must be 1 to 16 bytes";
    if (w == "password" && (secret->empty() || secret->size() > PasswordInputLimit ||
                            secret->find('\0') != std::string::npos ||
                            secret->find_first_of("\r\n") != std::string::npos))
        return "the password must be 1 to 64 bytes";
    // Tolvex.exe compares the bytes the customer's console sends, in that
    // console's own code page, never UTF-8: a character beyond ASCII typed
    // there is other bytes than packed here, and every try fails.
    if (confirm)
        for (char c : *secret)
            if (uint8_t(c) >= 0x80)
                return "the " + w + " holds a character that is not ASCII; the customer's console sends the "
                       "bytes of its own code page for it, so the " + w + " typed there would never match";
    return "";
}

std::string ReadPackSecrets(const ToolOptions& options, PackSecrets* secrets)
{
    std::string error = ReadSecret(options.key, "key", true, &secrets->key);
    if (error.empty()) error = ReadSecret(options.password, "password", true, &secrets->password);
    return error;
}
