#pragma once
// The key and the password of pack, update and the reading commands:
// never from the command line itself, where every process list shows it.

#include <string>

#include "vexopack/commands/tool_options.h"

// Reads a secret for packing (confirmed twice when prompted) or for
// reading (asked once). Returns "" or a one-line error. what: "key" or
// "password".
std::string ReadSecret(const SecretSource& source, const char* what, bool confirm,
                       std::string* secret);

// The key and the password to pack with (empty when not asked for), read
// before any output is made. Returns "" or a one-line error.
struct PackSecrets {
    std::string key, password;
};
std::string ReadPackSecrets(const ToolOptions& options, PackSecrets* secrets);
