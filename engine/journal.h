// The update's journal: a small text file in the game directory that lists, before each
// step, what the step is about to touch, so that whatever ends the run (a crash, a kill,
// a power cut) a later run can put the game back as it was or finish the update.
//
// The journal's lines are in journal_format.h. The running update's journal is created new,
// held open and shared with nobody until the update is settled, so a second updater can
// never settle a live journal.
//
// The replacement of the target is the commit point. A journal whose target has its new
// fingerprint is completed: kept files and temporaries are removed. Any other is rolled
// back, last step first: kept files move back (not over a file that has been written in
// their place since and is not the package's: both stay), added files that hold the
// package's own contents and temporaries are removed. Either way the journal is removed last, so settling
// it again after an interruption does the same.
//
// A journal found on disk is acted on only when it is this package's: its header names the
// package's target and fingerprints, and every step names one of the package's own paths
// with a step that path can take (package_paths.h). Any other journal (unreadable, cut
// short in a step, another program's, one that names a path outside the package, or a
// link) is never acted on: it is set aside as kUntrustedJournalName, and what an
// interrupted update may have left at the package's own names is judged by contents
// alone: temporaries go; a kept file goes back where the file it was kept for holds the
// package's contents or is missing (before the commit point), or goes where it does
// (after it); nothing else is touched.
#pragma once

#include "journal_format.h"
#include "package_paths.h"

// Creates the journal and writes its header. False when it cannot be created or written
// whole; nothing of the game has changed then.
bool OpenJournal(const PackagePaths& paths);

// True while the running update's journal is open.
bool JournalIsOpen();

// Lists a step before it is taken. False when the line could not be written and flushed,
// or `path` is not one of the package's own for this step: the step must not be taken then.
bool NoteStep(JournalStep step, const char* path);

// Lists many steps at once: each ListStep writes a step's line, FlushSteps hands them all
// to the disk; none of the steps may be taken before FlushSteps has returned true. False as
// for NoteStep.
bool ListStep(JournalStep step, const char* path);
bool FlushSteps();

enum SettleMode {
    kRollBack,  // put the game back as it was
    kComplete,  // keep the new version, remove what the update kept aside
};

// Settles the running update's journal and removes it. False when a kept file could not be
// moved back, or the journal could not be read or removed: the journal then stays on disk,
// for a later run.
bool SettleJournal(SettleMode mode);

// Closes the running update's journal and leaves it on disk, for a later run to settle:
// the process is about to end past the commit point.
void LeaveJournal();

enum RecoveryOutcome {
    kNothingToRecover,   // no journal, or one from a run that changed nothing
    kRecoveredRollBack,  // an interrupted update was put back
    kRecoveredComplete,  // an interrupted update past its commit point was finished
    kRecoveredSetAside,  // a journal that is not this package's was set aside, unread
    kRecoveryFailed,     // a journal that cannot be settled or set aside; it stays for a later run (a
                         // rollback that stopped part way has undone its later steps, and does
                         // the rest then)
};

// Looks for a journal left by an earlier run and settles it, or sets it aside.
RecoveryOutcome RecoverInterruptedUpdate(const PackagePaths& paths);
