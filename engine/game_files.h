// The game's files as the engine reads them: always through the platform, which never opens
// an entry through a link (platform.h).
#pragma once

#include <cstdint>

#include "fingerprint.h"
#include "package.h"

// The fingerprint of the plain file `path`. False when it is not one, or cannot be read.
bool FingerprintGameFile(const char* path, FileFingerprint* fingerprint);

// True when `path` is a plain file with exactly this fingerprint.
bool GameFileIs(const char* path, const FileFingerprint& expected);

// True when `path` is a plain file holding what `record` installs (its size and CRC-32).
bool GameFileHolds(const char* path, const RecordEntry& record);
