// libFuzzer target: the settling of a journal that a later run finds in the game directory
// (RecoverInterruptedUpdate), against the fixed small package of recovery_game.h, on the
// in-memory game of memory_platform.h.
//
// An input is a starting state and a journal: its first RecoverySlots().size() bytes choose
// what stands at each of the package's names, at each leftover an update may leave and at
// the journal's names (recovery_game.h); the rest is the journal's bytes, when a file stands
// at the journal's name. The engine settles it, and what it did must keep the journal's
// rules, restated here plainly:
//
//   - Every action (open, move, remove, make or remove a folder) names one of the package's
//     own paths or a leftover name of one (the .update-new of a record, the target and its
//     backup; the .update-old of a record and of the dropped file;
//     OldVersion\tarsenia.exe.unknown) or one of the journal's two names. Settling writes
//     nothing new: no file is created (nor placed or discarded). Nothing is done through a
//     link, a link is never opened or moved, and no entry is moved or removed while the
//     engine holds it open.
//   - Of the package's own paths, only a record's destination is ever removed, and only
//     while it holds what the record installs (the record's size and CRC-32).
//   - A journal is this package's when it reads whole (ParseJournal gives kJournalRead), its
//     header names tarsenia.exe with the package's two fingerprints, and each of its steps
//     is a line the package's update can write (Fixture::steps: a temporary of a record,
//     the target or the backup; a replace or add of a record; a keep of the target; the
//     folder it creates; the file it drops). Only its steps are acted on: undone before the commit
//     point (tarsenia.exe is not the new version when the run begins), finished after it
//     (StepPermits), then the journal removed.
//   - Any other journal (not read whole, another header or fingerprints, a step that is not
//     such a line, a link at the journal's name) is never acted on. The only actions are
//     setting it aside (a file moved to the untrusted name, a link at the journal's name
//     removed as itself), first, and then the settling of the package's own leftovers by
//     their contents alone (journal.h): temporaries removed; before the commit point, a
//     kept file moved back where nothing stands or the package's contents do (a dropped
//     file only where nothing stands); after it, a kept file removed where the package's
//     contents stand or the dropped file is gone, and the delta streams removed. Nothing a
//     journal names is touched for its naming it. A header cut short (kJournalIncomplete)
//     is the journal of a run that changed nothing: it is removed, and nothing else done.
//   - Nothing of the game is lost: the bytes of every file that stood in the game before
//     the settling still stand somewhere after it, unless the file was a temporary or one
//     of the journal's names, holds what the package installs, or is a kept file of an
//     update past its commit point (finishing it removes those).
//   - The outcome says what was done; a journal that could not be set aside changed
//     nothing; every stream the engine opened is closed.
//
// It ends (libFuzzer's timeout) and touches no memory outside its buffers (AddressSanitizer).
// A broken expectation prints the starting state and every action before it aborts;
// FUZZ_RECOVERY_EXPLAIN=1 prints them for every input run.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_replacement.h"
#include "fuzz_check.h"
#include "journal.h"
#include "memory_platform.h"
#include "recovery_game.h"

namespace {

constexpr char kFuzzTarget[] = "fuzz_recovery";

const std::string kJournal = kJournalName;
const std::string kUntrusted = kUntrustedJournalName;
const std::string kNew = kTemporarySuffix;
const std::string kOld = kKeptSuffix;

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Without(const std::string& text, const std::string& end) {
    return text.substr(0, text.size() - end.size());
}

std::string Text(ByteSpan span) { return std::string(reinterpret_cast<const char*>(span.data), span.size); }

// ---- The package, as this target knows it --------------------------------------------------

struct Fixture {
    PackagePaths paths;  // the engine's, from CollectPackagePaths
    std::string target, backup, unknown;
    std::map<std::string, std::pair<uint32_t, uint32_t>> records;  // destination -> size, CRC-32
    std::set<std::string> folders, dropped;
    std::set<std::string> ownPaths;               // every path of the package itself
    std::set<std::string> temporaryOwners;        // paths whose .update-new is a leftover
    std::set<std::string> keptOwners;             // paths whose .update-old is a leftover
    std::set<std::string> names;                  // every name an action may name
    std::set<std::pair<int, std::string>> steps;  // the lines the package's update can write
    std::set<std::string> packageContents;        // bytes the package itself installs
};

const Fixture& ThePackage() {
    static const Fixture* const fixture = [] {
        Fixture* f = new Fixture{};
        gGame.records = RecoveryRecords();
        const UpdatePackage& package = RecoveryPackage();
        FUZZ_EXPECT(CollectPackagePaths(package, &f->paths));
        f->target = package.targetNames[0];
        f->backup = std::string(kBackupDirectory) + "\\" + f->target;
        f->unknown = f->backup + kUnknownSuffix;
        for (const PackageFile& file : RecoveryFiles()) {
            const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(file.contents.data()), file.contents.size());
            f->records[file.path] = {static_cast<uint32_t>(file.contents.size()), static_cast<uint32_t>(crc)};
            f->packageContents.insert(file.contents);
        }
        f->packageContents.insert(NewContents(f->target));
        for (size_t k = 0; k < package.folderCount; ++k) f->folders.insert(package.folders[k]);
        for (size_t k = 0; k < package.droppedCount; ++k) f->dropped.insert(package.droppedFiles[k]);

        f->ownPaths = {f->target, f->backup};
        f->temporaryOwners = {f->target, f->backup};
        for (const auto& [path, fingerprint] : f->records) {
            f->ownPaths.insert(path);
            f->temporaryOwners.insert(path);
            f->keptOwners.insert(path);
            for (JournalStep step : {kStepTemporary, kStepReplace, kStepAdd}) f->steps.insert({step, path});
        }
        f->steps.insert({kStepTemporary, f->target});
        f->steps.insert({kStepTemporary, f->backup});
        f->steps.insert({kStepKeep, f->target});
        for (const std::string& folder : f->folders) {
            f->ownPaths.insert(folder);
            f->steps.insert({kStepFolder, folder});
        }
        for (const std::string& path : f->dropped) {
            f->ownPaths.insert(path);
            f->keptOwners.insert(path);
            f->steps.insert({kStepDrop, path});
        }
        f->names = f->ownPaths;
        for (const std::string& path : f->temporaryOwners) f->names.insert(path + kNew);
        for (const std::string& path : f->keptOwners) f->names.insert(path + kOld);
        f->names.insert(f->unknown);
        f->names.insert(kJournal);
        f->names.insert(kUntrusted);
        // The engine sees the same package: a target and its backup, each record, folder and
        // dropped file, once each.
        FUZZ_EXPECT(f->paths.count == f->ownPaths.size());
        return f;
    }();
    return *fixture;
}

// ---- The starting state ----------------------------------------------------------------------

// What a tree holds, without the streams: path -> kind and bytes.
using Contents = std::map<std::string, std::pair<NodeKind, std::string>>;

Contents ContentsOf(const Tree& tree) {
    Contents contents;
    for (const auto& [path, node] : tree) contents[path] = {node->kind, node->bytes};
    return contents;
}

Tree Plant(const uint8_t* data, size_t size, std::string* journal) {
    const std::vector<LeftoverSlot>& slots = RecoverySlots();
    *journal = size > slots.size()
                   ? std::string(reinterpret_cast<const char*>(data) + slots.size(), size - slots.size())
                   : std::string();
    Tree tree;
    for (size_t k = 0; k < slots.size(); ++k) {
        const LeftoverSlot& slot = slots[k];
        const Leftover& choice = slot.choices[(k < size ? data[k] : 0) % slot.choices.size()];
        if (!IsRealFolder(tree, ParentOf(slot.path))) continue;  // nothing of the game lies there
        switch (choice.kind) {
            case kLeftNothing: continue;
            case kLeftFile: tree[slot.path] = std::make_shared<Node>(Node{kNodeFile, choice.bytes}); break;
            case kLeftJournal: tree[slot.path] = std::make_shared<Node>(Node{kNodeFile, *journal}); break;
            case kLeftFolder: tree[slot.path] = std::make_shared<Node>(Node{kNodeFolder, ""}); break;
            case kLeftFileLink: tree[slot.path] = std::make_shared<Node>(Node{kNodeFileLink, ""}); break;
            case kLeftFolderLink: tree[slot.path] = std::make_shared<Node>(Node{kNodeFolderLink, ""}); break;
        }
    }
    return tree;
}

// ---- Whose journal it is, restated -----------------------------------------------------------

enum JournalFound { kNoJournal, kFolderThere, kHeaderCut, kPackages, kNotPackages };

bool SameAs(const FileFingerprint& found, uint32_t size, uint32_t checksum, uint32_t crc) {
    return found.size == size && found.checksum == checksum && found.crc32 == crc;
}

// The header names the package's target and its two fingerprints, and every step is a line
// the package's update can write.
bool IsPackages(const JournalContents& contents) {
    const UpdatePackage& package = RecoveryPackage();
    if (Text(contents.target) != ThePackage().target ||
        !SameAs(contents.before, package.sizesBefore[0], package.checksumsBefore[0], package.crcsBefore[0]) ||
        !SameAs(contents.after, package.sizesAfter[0], package.checksumsAfter[0], package.crcsAfter[0]))
        return false;
    for (size_t k = 0; k < contents.count; ++k)
        if (ThePackage().steps.count({contents.entries[k].step, Text(contents.entries[k].path)}) == 0) return false;
    return true;
}

// ---- One run --------------------------------------------------------------------------------

struct Run {
    JournalFound found;
    bool committed;                                          // the target was the new version when the run began
    std::vector<std::pair<JournalStep, std::string>> steps;  // of this package's journal
    Contents before;
    std::string journal;
    // For each action, as it was asked for: it went through a link (a folder on its way, or the
    // destination's, is one); what stood at its path.
    std::vector<bool> throughLink;
    std::vector<int> kindAtPath;  // a NodeKind, or -1 for nothing
};

Run gRun;

const char* const kActionWords[] = {"open", "create", "place", "discard", "move", "remove", "mkdir", "rmdir"};
const char* const kKindWords[] = {"file", "folder", "file link", "folder link"};
const char* const kFoundWords[] = {"none", "a folder", "a header cut short", "this package's", "not this package's"};

// What the run did, for the report of a broken expectation.
void Explain() {
    std::fprintf(stderr, "journal: %s, %s\nstarting state:\n", kFoundWords[gRun.found],
                 gRun.committed ? "committed" : "not committed");
    for (const auto& [path, entry] : gRun.before)
        std::fprintf(stderr, "  %-40s %s%s\n", path.c_str(), kKindWords[entry.first],
                     entry.first == kNodeFile && path != kJournal ? (" \"" + entry.second + "\"").c_str() : "");
    std::fprintf(stderr, "actions:\n");
    for (const Action& action : gGame.actions)
        std::fprintf(stderr, "  %s %s%s%s%s\n", kActionWords[action.kind], action.path.c_str(),
                     action.destination.empty() ? "" : " > ", action.destination.c_str(),
                     action.done ? "" : " (refused)");
}

#define RECOVERY_EXPECT(condition) \
    ((condition) ? static_cast<void>(0) : (Explain(), FuzzCheckFailed(kFuzzTarget, #condition, __LINE__)))

bool IsLink(const Node* node) {
    return node != nullptr && (node->kind == kNodeFileLink || node->kind == kNodeFolderLink);
}

bool ThroughLink(const Tree& tree, const std::string& path) {
    for (std::string folder = ParentOf(path); !folder.empty(); folder = ParentOf(folder))
        if (IsLink(EntryAt(tree, folder))) return true;
    return false;
}

bool HeldOpen(const Tree& tree, const std::string& path) {
    const Node* node = EntryAt(tree, path);
    return node != nullptr && (node->readers > 0 || node->writer);
}

// Nothing stands at `path`, in a real folder of the game.
bool NothingAt(const Tree& tree, const std::string& path) {
    return IsRealFolder(tree, ParentOf(path)) && EntryAt(tree, path) == nullptr;
}

// A plain file holding what the record at `path` installs: its size and CRC-32.
bool HoldsRecord(const Tree& tree, const std::string& path) {
    const auto record = ThePackage().records.find(path);
    const Node* node = EntryAt(tree, path);
    if (record == ThePackage().records.end() || node == nullptr || node->kind != kNodeFile) return false;
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(node->bytes.data()), node->bytes.size());
    return node->bytes.size() == record->second.first && crc == record->second.second;
}

bool Is(const Action& action, ActionKind kind, const std::string& path, const std::string& destination = "") {
    return action.kind == kind && action.path == path && action.destination == destination;
}

// What undoing (before the commit point) or finishing (after it) the step may do.
bool StepPermits(JournalStep step, const std::string& path, const Action& action, const Tree& tree, bool committed) {
    const bool hasTemporary = step == kStepTemporary || step == kStepReplace || step == kStepAdd;
    if (hasTemporary && Is(action, kActionRemove, path + kNew)) return true;
    if (committed) return (step == kStepReplace || step == kStepDrop) && Is(action, kActionRemove, path + kOld);
    switch (step) {
        case kStepTemporary: return false;
        case kStepReplace:
        case kStepDrop: return Is(action, kActionMove, path + kOld, path);
        case kStepAdd: return Is(action, kActionRemove, path);  // its contents: checked for every removal
        case kStepKeep: return Is(action, kActionMove, ThePackage().unknown, path) && NothingAt(tree, path);
        case kStepFolder: return Is(action, kActionRemoveFolder, path);
    }
    return false;
}

bool IsSetAside(const Action& action, const Tree& tree) {
    const Node* journal = EntryAt(tree, kJournal);
    return (Is(action, kActionMove, kJournal, kUntrusted) && journal != nullptr && journal->kind == kNodeFile) ||
           (Is(action, kActionRemove, kJournal) && IsLink(journal));
}

// The settling of the package's own leftovers by their contents alone.
bool ContentsPermit(const Action& action, const Tree& tree, bool committed) {
    const Fixture& package = ThePackage();
    if (action.kind == kActionRemove && EndsWith(action.path, kNew) &&
        package.temporaryOwners.count(Without(action.path, kNew)))
        return true;
    const bool kept = EndsWith(action.path, kOld) && package.keptOwners.count(Without(action.path, kOld));
    const std::string owner = kept ? Without(action.path, kOld) : std::string();
    const bool dropped = package.dropped.count(owner) > 0;
    if (committed) {
        if (action.kind != kActionRemove) return false;
        if (action.path == "copy.dat" || action.path == "move.dat")
            return true;  // their contents: checked for every removal
        return kept && (dropped ? NothingAt(tree, owner) : HoldsRecord(tree, owner));
    }
    return kept && Is(action, kActionMove, action.path, owner) &&
           (NothingAt(tree, owner) || (!dropped && HoldsRecord(tree, owner)));
}

bool Permitted(const Action& action, const Tree& tree) {
    switch (gRun.found) {
        case kNoJournal:
        case kFolderThere: return false;
        case kHeaderCut: return Is(action, kActionOpen, kJournal) || Is(action, kActionRemove, kJournal);
        case kPackages:
            if (action.kind == kActionOpen || Is(action, kActionRemove, kJournal)) return true;
            if (gRun.committed && (Is(action, kActionRemove, "copy.dat") || Is(action, kActionRemove, "move.dat")))
                return true;
            for (const auto& [step, path] : gRun.steps)
                if (StepPermits(step, path, action, tree, gRun.committed)) return true;
            return false;
        case kNotPackages:
            return action.kind == kActionOpen || IsSetAside(action, tree) ||
                   ContentsPermit(action, tree, gRun.committed);
    }
    return false;
}

// Told of each action before the platform takes it, with the tree as the engine sees it.
void Watch(const Action& action) {
    const Fixture& package = ThePackage();
    const Tree& tree = gGame.tree;
    const bool move = action.kind == kActionMove;
    RECOVERY_EXPECT(package.names.count(action.path) > 0);
    RECOVERY_EXPECT(action.destination.empty() || package.names.count(action.destination) > 0);
    RECOVERY_EXPECT(action.kind != kActionCreate && action.kind != kActionPlace && action.kind != kActionDiscard);
    if (move || action.kind == kActionRemove) RECOVERY_EXPECT(!HeldOpen(tree, action.path));
    if (move) RECOVERY_EXPECT(!HeldOpen(tree, action.destination));
    if (action.kind == kActionRemove && package.ownPaths.count(action.path))
        RECOVERY_EXPECT(HoldsRecord(tree, action.path));
    RECOVERY_EXPECT(Permitted(action, tree));

    gRun.throughLink.push_back(ThroughLink(tree, action.path) || (move && ThroughLink(tree, action.destination)));
    const Node* node = EntryAt(tree, action.path);
    gRun.kindAtPath.push_back(node != nullptr ? node->kind : -1);
}

// ---- After the run --------------------------------------------------------------------------

void ExpectNothingThroughLinks() {
    for (size_t k = 0; k < gGame.actions.size(); ++k) {
        const Action& action = gGame.actions[k];
        if (!action.done) continue;
        RECOVERY_EXPECT(!gRun.throughLink[k]);
        const int kind = gRun.kindAtPath[k];
        if (kind == kNodeFileLink || kind == kNodeFolderLink)
            RECOVERY_EXPECT(action.kind == kActionRemove && kind == kNodeFileLink);  // removed as itself
    }
}

// A journal that is not this package's is set aside before anything else is done, and
// nothing is done when that fails.
void ExpectSetAsideFirst() {
    size_t k = 0;
    while (k < gGame.actions.size() && Is(gGame.actions[k], kActionOpen, kJournal)) ++k;
    if (k == gGame.actions.size()) return;
    const Action& first = gGame.actions[k];
    RECOVERY_EXPECT((Is(first, kActionMove, kJournal, kUntrusted) || Is(first, kActionRemove, kJournal)));
    if (!first.done) RECOVERY_EXPECT(k + 1 == gGame.actions.size());
}

void ExpectOutcome(RecoveryOutcome outcome) {
    const Contents after = ContentsOf(gGame.tree);
    const bool journalGone = after.count(kJournal) == 0;
    switch (gRun.found) {
        case kNoJournal: RECOVERY_EXPECT(outcome == kNothingToRecover && gGame.actions.empty()); break;
        case kFolderThere: RECOVERY_EXPECT(outcome == kRecoveryFailed && gGame.actions.empty()); break;
        case kHeaderCut: RECOVERY_EXPECT(outcome == kNothingToRecover && journalGone); break;
        case kPackages:
            if (outcome == kRecoveryFailed) {
                // A kept file could not go back: the journal stays whole for a later run.
                RECOVERY_EXPECT(!gRun.committed);
                RECOVERY_EXPECT(!journalGone && after.at(kJournal).second == gRun.journal);
                bool refusedMove = false;
                for (const Action& action : gGame.actions) refusedMove |= action.kind == kActionMove && !action.done;
                RECOVERY_EXPECT(refusedMove);
            } else {
                RECOVERY_EXPECT(outcome == (gRun.committed ? kRecoveredComplete : kRecoveredRollBack) && journalGone);
            }
            break;
        case kNotPackages:
            if (outcome == kRecoveryFailed) {
                RECOVERY_EXPECT(after == gRun.before);
            } else {
                RECOVERY_EXPECT(outcome == kRecoveredSetAside && journalGone);
                if (gRun.before.at(kJournal).first == kNodeFile)
                    RECOVERY_EXPECT(after.count(kUntrusted) && after.at(kUntrusted) == gRun.before.at(kJournal));
            }
            break;
    }
}

// The bytes of every file that must outlive the settling stand somewhere after it (two
// files with the same bytes may become one: a kept file moved back over its own copy).
void ExpectNothingLost() {
    const Fixture& package = ThePackage();
    std::set<std::string> after;
    for (const auto& [path, node] : gGame.tree)
        if (node->kind == kNodeFile) after.insert(node->bytes);
    for (const auto& [path, entry] : gRun.before) {
        if (entry.first != kNodeFile || EndsWith(path, kNew) || path == kJournal || path == kUntrusted ||
            package.packageContents.count(entry.second))
            continue;
        if (gRun.committed && EndsWith(path, kOld) && package.keptOwners.count(Without(path, kOld))) continue;
        RECOVERY_EXPECT(after.count(entry.second) > 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Fixture& package = ThePackage();
    std::string journal;
    ResetGame(Plant(data, size, &journal));
    gRun = Run{};
    gRun.before = ContentsOf(gGame.tree);
    gRun.journal = journal;
    const auto target = gRun.before.find(package.target);
    gRun.committed = target != gRun.before.end() && target->second.first == kNodeFile &&
                     target->second.second == NewContents(package.target);

    JournalContents contents{};
    const auto found = gRun.before.find(kJournal);
    if (found == gRun.before.end()) {
        gRun.found = kNoJournal;
    } else if (found->second.first == kNodeFolder) {
        gRun.found = kFolderThere;
    } else if (found->second.first != kNodeFile) {
        gRun.found = kNotPackages;
    } else {
        const JournalParse parse = ParseJournal(SpanOf(journal), &contents);
        gRun.found = parse == kJournalIncomplete                     ? kHeaderCut
                     : parse == kJournalRead && IsPackages(contents) ? kPackages
                                                                     : kNotPackages;
        for (size_t k = 0; gRun.found == kPackages && k < contents.count; ++k)
            gRun.steps.push_back({contents.entries[k].step, Text(contents.entries[k].path)});
    }
    std::free(contents.entries);

    gGame.watch = Watch;
    const RecoveryOutcome outcome = RecoverInterruptedUpdate(package.paths);
    gGame.watch = nullptr;

    RECOVERY_EXPECT(gGame.openStreams == 0);
    ExpectNothingThroughLinks();
    if (gRun.found == kNotPackages) ExpectSetAsideFirst();
    ExpectOutcome(outcome);
    ExpectNothingLost();
    if (std::getenv("FUZZ_RECOVERY_EXPLAIN") != nullptr) Explain();
    return 0;
}
