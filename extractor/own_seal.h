#pragma once
#include <cstdint>

// Checks the seal that vexopack wrote into this program's own slot
// against the archive appended to its file (package_seal.h): 0 when the
// slot is empty or the archive is the one sealed, 3 when it is not, 100
// when a read fails. Runs before the directory is read, so a damaged
// package asks no question and writes nothing.
int32_t CheckOwnSeal();
