// Writes the seeds of fuzz_recovery into a directory: starting states of recovery_game.h
// followed by journals written with the engine's own WriteJournalHeader and
// WriteJournalStep, as the updater writes them.
//
//   genuine-after-N, genuine-within-N   the update of the package stopped once its Nth step
//                                       had been taken, or while it was being taken (its
//                                       temporary written, not yet moved in), with the
//                                       journal of its first N steps
//   committed, committed-streams-gone   stopped past the commit point: the target is new,
//                                       the delta streams still there or already removed
//   repair-within-N                     the rerun repair: a target that was neither
//                                       version kept as OldVersion\tarsenia.exe.unknown first
//   crlf-...                            the same journals with CRLF line ends
//   player-wrote-since                  stopped once the drop was done, and the player has
//                                       put files of their own where files were replaced
//                                       or dropped
//   header-cut-N                        the header cut after N of its lines, and within one
//   foreign-..., committed-foreign-...  a journal with one line the package's update never
//                                       writes (paths outside the package, a step a path
//                                       may not take, another target or fingerprints)
//   link-to-file, junction, folder      a link or a folder at the journal's name, in the
//   (and committed-...)                 midway state and past the commit point
//
// Usage: fuzz_recovery_seeds DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "journal_format.h"
#include "recovery_game.h"

namespace {

using State = std::vector<uint8_t>;  // one choice per slot

void Set(State* state, const std::string& path, const std::string& label) {
    (*state)[SlotIndex(path)] = ChoiceIndex(path, label);
}

struct Step {
    JournalStep step;
    std::string path;
    std::function<void(State*)> begin;   // what stands once the step is under way
    std::function<void(State*)> finish;  // what stands once it is done
};

// The update of the package, step by step, as update_worker.cpp takes them.
std::vector<Step> UpdateSteps() {
    const std::string target = RecoveryPackage().targetNames[0];
    const std::string backup = std::string(kBackupDirectory) + "\\" + target;
    std::vector<Step> steps = {
        {kStepTemporary, backup, [=](State* s) { Set(s, backup + ".update-new", "partial"); },
         [=](State* s) {
             Set(s, backup + ".update-new", "nothing");
             Set(s, backup, "old");
         }},
        {kStepFolder, RecoveryPackage().folders[0], [](State*) {},
         [](State* s) { Set(s, RecoveryPackage().folders[0], "folder"); }},
    };
    for (const PackageFile& file : RecoveryFiles()) {
        const std::string path = file.path;
        steps.push_back({file.replaces ? kStepReplace : kStepAdd, path,
                         [=](State* s) { Set(s, path + ".update-new", "new"); },
                         [=](State* s) {
                             Set(s, path + ".update-new", "nothing");
                             if (file.replaces) Set(s, path + ".update-old", "old");
                             Set(s, path, "new");
                         }});
    }
    const std::string dropped = RecoveryPackage().droppedFiles[0];
    steps.push_back({kStepDrop, dropped, [](State*) {},
                     [=](State* s) {
                         Set(s, dropped + ".update-old", "old");
                         Set(s, dropped, "nothing");
                     }});
    steps.push_back({kStepTemporary, target, [=](State* s) { Set(s, target + ".update-new", "new"); },
                     [=](State* s) {
                         Set(s, target + ".update-new", "nothing");
                         Set(s, target, "new");
                     }});
    return steps;
}

FileFingerprint Fingerprint(const uint32_t* sizes, const uint32_t* checksums, const uint32_t* crcs) {
    return FileFingerprint{sizes[0], checksums[0], crcs[0]};
}

// The journal's text: the header, then each step's line.
std::string Journal(const std::vector<std::pair<JournalStep, std::string>>& steps, const char* target = nullptr,
                    bool swapped = false) {
    const UpdatePackage& package = RecoveryPackage();
    FileFingerprint before = Fingerprint(package.sizesBefore, package.checksumsBefore, package.crcsBefore);
    FileFingerprint after = Fingerprint(package.sizesAfter, package.checksumsAfter, package.crcsAfter);
    if (swapped) std::swap(before, after);
    char* text = nullptr;
    size_t size = 0;
    FILE* journal = open_memstream(&text, &size);
    bool written = journal != nullptr &&
                   WriteJournalHeader(journal, target != nullptr ? target : package.targetNames[0], before, after);
    for (const auto& [step, path] : steps) written = written && WriteJournalStep(journal, step, path.c_str());
    if (journal == nullptr || std::fclose(journal) != 0 || !written) std::abort();
    std::string result(text, size);
    std::free(text);
    return result;
}

std::string WithCrlf(const std::string& text) {
    std::string result;
    for (const char c : text) result += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return result;
}

struct Writer {
    std::string directory;
    int count = 0;
    void operator()(const std::string& name, const State& state, const std::string& journal) {
        const std::string path = directory + "/recovery-" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        const std::string bytes = std::string(state.begin(), state.end()) + journal;
        if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            std::fclose(file) != 0) {
            std::fprintf(stderr, "fuzz_recovery_seeds: cannot write %s\n", path.c_str());
            std::exit(1);
        }
        ++count;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_recovery_seeds DIRECTORY\n");
        return 2;
    }
    Writer write{argv[1]};
    const State installed(RecoverySlots().size(), 0);
    const std::vector<Step> steps = UpdateSteps();
    const std::string target = RecoveryPackage().targetNames[0];

    // Every moment of the update before its commit point, and the two after it.
    State state = installed;
    std::vector<std::pair<JournalStep, std::string>> lines;
    State midway, committed;
    std::vector<std::pair<JournalStep, std::string>> allLines;
    for (size_t k = 0; k < steps.size(); ++k) {
        lines.push_back({steps[k].step, steps[k].path});
        State within = state;
        steps[k].begin(&within);
        write("genuine-within-" + std::to_string(k + 1), within, Journal(lines));
        steps[k].finish(&state);
        if (k + 1 < steps.size()) write("genuine-after-" + std::to_string(k + 1), state, Journal(lines));
        if (k + 2 == steps.size()) midway = within;  // the last record placed, the drop under way
    }
    allLines = lines;
    committed = state;
    write("committed", committed, Journal(allLines));
    State streamsGone = committed;
    Set(&streamsGone, "copy.dat", "nothing");
    Set(&streamsGone, "move.dat", "nothing");
    write("committed-streams-gone", streamsGone, Journal(allLines));

    // The rerun repair: the player's build kept aside, the backup put back.
    State repair = installed;
    Set(&repair, std::string(kBackupDirectory) + "\\" + target, "old");
    Set(&repair, std::string(kBackupDirectory) + "\\" + target + ".unknown", "foreign");
    write("repair-within-1", repair, Journal({{kStepKeep, target}}));
    Set(&repair, target, "nothing");
    write("repair-kept-target-missing", repair, Journal({{kStepKeep, target}}));

    const std::vector<std::pair<JournalStep, std::string>> firstLines(allLines.begin(), allLines.end() - 2);
    write("crlf-midway", midway, WithCrlf(Journal(firstLines)));

    // Stopped midway, and before the next run the player put files of their own where the
    // update had replaced or dropped files.
    State playerWroteSince = midway;
    for (const PackageFile& file : RecoveryFiles())
        if (file.replaces) Set(&playerWroteSince, file.path, "foreign");
    const std::string dropped = RecoveryPackage().droppedFiles[0];
    Set(&playerWroteSince, dropped + ".update-old", "old");
    Set(&playerWroteSince, dropped, "foreign");
    write("player-wrote-since", playerWroteSince, Journal({allLines.begin(), allLines.end() - 1}));
    write("crlf-committed", committed, WithCrlf(Journal(allLines)));

    const std::string header = Journal({});
    size_t end = 0;
    for (int line = 0; line < 4; ++line) {
        write("header-cut-within-" + std::to_string(line + 1), installed, header.substr(0, end + 3));
        end = header.find('\n', end) + 1;
        if (line < 3) write("header-cut-" + std::to_string(line + 1), installed, header.substr(0, end));
    }

    // One line the package's update never writes, after the genuine ones: the journal is
    // not this package's, whatever the rest says.
    const std::pair<std::string, std::string> foreign[] = {
        {"other-file", "add DB\\other.db"},
        {"through-junction", "replace Saves\\victim.txt"},
        {"players-save", "add player.sav"},
        {"climbs-out", "add ..\\outside.txt"},
        {"the-journal", "add tarsenia-update.journal"},
        {"a-leftover-name", "temporary DB\\units.db.update-old"},
        {"step-the-path-may-not-take", "replace tarsenia.exe"},
        {"folder-as-file", "add DB\\chronicles"},
        {"other-case", "add db\\units.db"},
        {"unknown-step", "erase DB\\units.db"},
    };
    const std::string genuine = Journal(firstLines);
    for (const auto& [name, line] : foreign) {
        write("foreign-" + name, midway, genuine + line + "\n");
        write("committed-foreign-" + name, committed, Journal(allLines) + line + "\n");
    }
    write("foreign-target", midway, Journal(firstLines, "game.exe"));
    write("foreign-fingerprints", midway, Journal(firstLines, nullptr, true));
    write("committed-foreign-fingerprints", committed, Journal(allLines, nullptr, true));

    // Not a file at the journal's name.
    const std::pair<const char*, const char*> notFiles[] = {
        {"link-to-file", "file link"}, {"junction", "folder link"}, {"folder", "folder"}};
    for (const auto& [name, label] : notFiles) {
        State linked = midway;
        Set(&linked, "tarsenia-update.journal", label);
        write(std::string(name), linked, "");
        Set(&linked, target, "new");
        write(std::string("committed-") + name, linked, "");
    }
    std::printf("seeds: %d inputs in %s\n", write.count, argv[1]);
    return 0;
}
