// The record stage's one step: an embedded record unpacked into its destination file.
#pragma once

#include <cstddef>

// Installs the record at `index` of the package's RecordIdList into its directory.
// True when installed, or when the program carries no such record; false after the
// record's error box. The current directory is the game directory again on every return.
// The file's new contents are created new beside it and checked before they replace it; a
// file that existed is kept aside until the update ends, and the journal lists the step
// before it is taken. A destination folder that is not a real folder of the game, and a
// destination that is anything but a plain file or nothing, fail the record.
bool InstallRecord(size_t index);

// The record stage: every record of the package in list order, false at the first that
// fails (after its box). The steps are listed in the journal together, flushed once, before
// the first record is installed; records that go into one folder are installed from within
// it, which is entered once for them.
bool InstallRecords();
