#pragma once
#include <cstdint>

// A name in the archive is one path component of a folder or file below the
// extraction root. It is refused when it is empty, when it consists of dots
// and blanks only (".", ".." and what Windows trims to them), when it holds
// a backslash, a slash or a colon (stepping over double-byte characters, see
// IsCodePageLeadByte), when it ends inside a double-byte character or has
// a lead byte whose second byte no double-byte code page uses, or when
// Windows would open it as a device (see device_names.h).
bool IsSafeEntryName(const char* name, uint32_t length);
