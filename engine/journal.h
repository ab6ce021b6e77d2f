// The update's journal: a small text file in the game directory that lists, before each
// step, what the step is about to touch, so that whatever ends the run (a crash, a kill,
// a power cut) a later run can put the game back as it was or finish the update.
//
// The journal's lines are in journal_format.h.
//
// The replacement of the target is the commit point. A journal whose target has its new
// fingerprint is completed: kept files and temporaries are deleted. Any other is rolled
// back, last step first: kept files move back, added files and temporaries are deleted.
// Either way the journal is deleted last, so settling it again after an interruption does
// the same. A journal without its whole header belongs to a run that changed nothing.
#pragma once

#include "fingerprint.h"
#include "journal_format.h"

// Creates the journal and writes its header. False when it cannot be written whole.
bool OpenJournal(const char* targetName, const FileFingerprint& before, const FileFingerprint& after);

// Lists a step before it is taken. False when the line could not be written and flushed,
// or `path` is one a later run would not read back (IsJournalPath): the step must not be
// taken then.
bool NoteStep(JournalStep step, const char* path);

enum SettleMode {
    kRollBack,  // put the game back as it was
    kComplete,  // keep the new version, remove what the update kept aside
};

// Settles the journal on disk, whoever wrote it, and deletes it. The running update's
// journal is closed first. False when a kept file could not be moved back, or the journal
// could not be read or deleted: the journal then stays, for a later run.
bool SettleJournal(SettleMode mode);

enum RecoveryOutcome {
    kNothingToRecover,   // no journal, or one from a run that changed nothing
    kRecoveredRollBack,  // an interrupted update was put back
    kRecoveredComplete,  // an interrupted update past its commit point was finished
    kRecoveryFailed,     // a journal that cannot be read or settled: nothing was changed by it
};

// Looks for a journal left by an earlier run and settles it: completed when its target
// has the new fingerprint, else rolled back.
RecoveryOutcome RecoverInterruptedUpdate();
