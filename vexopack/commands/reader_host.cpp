// See reader_host.h. The archive's reads and size are answered
// by package_open.cpp, which knows the open file.
#include "vexopack/commands/reader_host.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/extract_result.h"
#include "vexopack/commands/entry_stream.h"
#include "vexopack/commands/secrets.h"
#include "vexopack/commands/sha256.h"
#include "vexopack/commands/shown_text.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/system/name_code_page.h"
#include "vexopack/system/terminal.h"
#include "vexopack/tree/stored_names.h"

namespace {

constexpr int KeyTries = 3;

SecretSource KeySource, PasswordSource;
bool PasswordAsked = true;
std::string PasswordDigest;
std::string SecretError;  // why a key or password could not be had

// A key or password comes from the file or variable given, once, or from up
// to KeyTries questions on a terminal; never from a prompt nobody can answer.
template <class Accept>
bool AskSecret(SecretSource source, const char* what, const char* missing, Accept accept)
{
    if (source.kind == SecretNone) {
        if (!IsTerminal(0)) {
            SecretError = missing;
            return false;
        }
        source.kind = SecretPrompt;
    }
    for (int attempt = 0; attempt < (source.kind == SecretPrompt ? KeyTries : 1); ++attempt) {
        std::string secret;
        std::string error = ReadSecret(source, what, false, &secret);
        if (!error.empty() && source.kind != SecretPrompt) {
            SecretError = error;
            return false;
        }
        if (accept(secret, error.empty())) return true;
        if (source.kind == SecretPrompt) fprintf(stderr, "The %s is not correct.\n", what);
    }
    return false;
}

}  // namespace

void SetReaderSecrets(const SecretSource& key, const SecretSource& password, bool askPassword)
{
    KeySource = key;
    PasswordSource = password;
    PasswordAsked = askPassword;
    PasswordDigest.clear();
    SecretError.clear();
}

const std::string& StoredPasswordDigest()
{
    return PasswordDigest;
}

const std::string& ReaderSecretError()
{
    return SecretError;
}

int32_t AskOverwrite(const std::string& path, OverwriteAnswer* answer)
{
    for (;;) {
        fprintf(stderr, "%s: The file already exists.Overwrite?(Yes/No/All)", ShownText(path).c_str());
        fflush(stderr);
        int first = fgetc(stdin);
        for (int c = first; c != EOF && c != '\n';) c = fgetc(stdin);
        // A terminal echoes the typed line; piped answers do not end the
        // question's line.
        if (first == EOF || !IsTerminal(0)) fputc('\n', stderr);
        if (first == EOF) return Aborted;
        *answer = ReadOverwriteAnswer(char(first));
        if (*answer != AnswerAgain) return Success;
    }
}

// ---- What the archive reader asks of the program ---------------------------

int32_t AskKey(const uint8_t keyCheckBlock[16])
{
    auto accept = [&](const std::string& key, bool) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(key.data());
        if (key.empty() || key.size() > KeyTextLimit || CheckKey(keyCheckBlock, bytes, int32_t(key.size())) != Success)
            return false;
        KeepEntryKey(bytes, int32_t(key.size()));
        return true;
    };
    return AskSecret(KeySource, "key", "the package is encrypted: give --key-file FILE or --key-env VAR", accept)
               ? Success
               : KeyWrong;
}

int32_t AskPassword(const char* storedPassword, char* inputBuffer)
{
    Sha256State state;
    Sha256Begin(&state);
    Sha256Add(&state, reinterpret_cast<const uint8_t*>(storedPassword), strlen(storedPassword));
    uint8_t digest[Sha256DigestSize];
    Sha256End(&state, digest);
    PasswordDigest = Sha256Hex(digest);
    if (!PasswordAsked && PasswordSource.kind == SecretNone) return Success;
    auto accept = [&](const std::string& password, bool read) {
        snprintf(inputBuffer, PasswordInputLimit + 1, "%s", password.c_str());
        return read && password == storedPassword;
    };
    return AskSecret(PasswordSource, "password",
                     "the package asks for a password: give --password-file FILE or --password-env VAR", accept)
               ? Success
               : PasswordWrong;
}

void ProgressAdvance(uint32_t) {}

// The name check steps over double-byte characters of the code page the
// names are read in, so that a second byte is never taken for a separator.
bool IsCodePageLeadByte(uint8_t byte)
{
    return IsLeadByteInCodePage(ReadingNameCodePage(), byte);
}

// Names are folded in the code page they are read in, as on the machines
// of that code page.
uint32_t FoldNameCase(const char* name, uint32_t length, uint16_t* folded, uint32_t room)
{
    return FoldNameInCodePage(ReadingNameCodePage(), name, length, folded, room);
}
