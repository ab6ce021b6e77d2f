/*
 * Derives a small update package, its compressed records and the list of selectable leftovers from
 * file paths alone, so that nothing is read from disk. TheTables builds the package side once, on
 * first use. MakeSlots then walks its file list to add slots for each installed file, and
 * RecoverySlots caches the result. Both sides take file bytes from the same contents functions, so
 * a slot's "new" file matches the size and checksums in the package. SlotIndex and ChoiceIndex
 * turn names back into an input offset and byte.
 */
#include "recovery_game.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "fingerprint.h"

namespace {

// Tables sizes its fingerprint arrays for one target and TheTables passes a count of 1, so a
// second name here needs both changed, and slots of its own in MakeSlots.
const char* const kTargetNames[] = {"tarsenia.exe"};
const char* const kFolders[] = {"DB\\chronicles"};
const char* const kDroppedFiles[] = {"DB\\provinces.tdb"};

// Keeps the directory and name pointers as given, so they must outlive the tables; string literals
// do.
PackageFile File(uint32_t id, const char* directory, const char* name, bool replaces) {
    const std::string path = directory[0] == '\0' ? std::string(name) : std::string(directory) + "\\" + name;
    return PackageFile{id, directory, name, replaces, path, NewContents(path)};
}

// Lowest byte first whatever the host's byte order: 300 (0x12C) becomes 2C 01 00 00.
std::string LittleEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>(value >> (8 * k));
    return bytes;
}

std::string MakeRecord(const PackageFile& file) {
    // compress reads packedSize as the room available and overwrites it with the bytes used, so
    // the buffer starts at zlib's worst case.
    uLongf packedSize = compressBound(file.contents.size());
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                 reinterpret_cast<const Bytef*>(file.contents.data()), file.contents.size()) != Z_OK)
        std::abort();
    // Without this trim the unused tail would be counted in the chunk size and stored after the
    // stream.
    packed.resize(packedSize);
    const std::string body = std::string(file.name) + '\0' + LittleEndian32(static_cast<uint32_t>(packed.size())) +
                             packed + LittleEndian32(0);
    // The leading size counts its own four bytes. For copy.dat with N packed bytes the body is 8 +
    // 1 + 4 + N + 4, so the field holds N + 21.
    return LittleEndian32(static_cast<uint32_t>(4 + body.size())) + body;
}

// The package is given the addresses of these arrays and of the entries' buffer, so a Tables must
// stay where it was built and entries must not grow afterwards.
struct Tables {
    std::vector<PackageFile> files;
    std::vector<RecordEntry> entries;
    std::map<uint32_t, std::string> records;
    uint32_t sizesBefore[1], sizesAfter[1], checksumsBefore[1], checksumsAfter[1], crcsBefore[1], crcsAfter[1];
    UpdatePackage package;
};

const Tables& TheTables() {
    // Allocated once and not deleted, so references handed out stay valid until the process ends,
    // even during static destruction.
    static const Tables* const tables = [] {
        Tables* t = new Tables{};
        t->files = {
            File(102, "", "copy.dat", false),
            File(103, "", "move.dat", false),
            File(160, "", "ReadMe.txt", true),
            File(125, "DB", "units.db", true),
            File(126, "DB", "spells.db", false),
            File(127, "DB\\monarchs", "king.dat", true),
            File(128, "DB\\chronicles", "first.txt", false),
        };
        for (const PackageFile& file : t->files) {
            // Size and CRC describe the uncompressed contents, not the packed record.
            t->entries.push_back(
                RecordEntry{file.id, file.directory, static_cast<uint32_t>(file.contents.size()),
                            static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(file.contents.data()),
                                                        file.contents.size()))});
            t->records[file.id] = MakeRecord(file);
        }
        const FileFingerprint before = FingerprintBytes(SpanOf(OldContents(kTargetNames[0])));
        const FileFingerprint after = FingerprintBytes(SpanOf(NewContents(kTargetNames[0])));
        t->sizesBefore[0] = static_cast<uint32_t>(before.size);
        t->sizesAfter[0] = static_cast<uint32_t>(after.size);
        t->checksumsBefore[0] = before.checksum;
        t->checksumsAfter[0] = after.checksum;
        t->crcsBefore[0] = before.crc32;
        t->crcsAfter[0] = after.crc32;
        // Each "after" array precedes its "before". All six hold uint32_t, so a swapped pair would
        // still compile and would reverse the update's direction.
        t->package = UpdatePackage{1,
                                   kTargetNames,
                                   t->checksumsAfter,
                                   t->checksumsBefore,
                                   t->sizesAfter,
                                   t->sizesBefore,
                                   t->crcsAfter,
                                   t->crcsBefore,
                                   t->entries.size(),
                                   t->entries.data(),
                                   1,
                                   kFolders,
                                   1,
                                   kDroppedFiles,
                                   "ReadMe.txt",
                                   "1.09a",
                                   "1.10"};
        return t;
    }();
    return *tables;
}

Leftover Nothing() { return {"nothing", kLeftNothing, ""}; }
// The path selects whose bytes are used, not where they stand: the backup's slot uses Old(target).
Leftover Old(const std::string& path) { return {"old", kLeftFile, OldContents(path)}; }
Leftover New(const std::string& path) { return {"new", kLeftFile, NewContents(path)}; }
Leftover Foreign(const std::string& path) { return {"foreign", kLeftFile, ForeignContents(path)}; }
Leftover Partial(const std::string& path) { return {"partial", kLeftFile, PartialContents(path)}; }
Leftover FileLink() { return {"file link", kLeftFileLink, ""}; }
Leftover FolderLink() { return {"folder link", kLeftFolderLink, ""}; }
Leftover Folder() { return {"folder", kLeftFolder, ""}; }

std::vector<LeftoverSlot> MakeSlots() {
    const std::string target = kTargetNames[0];
    const std::string backup = std::string(kBackupDirectory) + "\\" + target;
    const std::string folder = kFolders[0], dropped = kDroppedFiles[0];
    // Order is part of the input format: a slot's position is its byte's offset, and a choice's
    // position is the value selecting it. With five choices, byte 7 on the first slot gives 7 % 5
    // = 2, the folder link. Inserting or reordering changes what existing inputs mean.
    std::vector<LeftoverSlot> slots = {
        {"tarsenia-update.journal", {{"journal", kLeftJournal, ""}, FileLink(), FolderLink(), Folder(), Nothing()}},
        {"tarsenia-update.journal.untrusted", {Nothing(), Foreign("an earlier journal"), Folder(), FileLink()}},
        {"player.sav", {Foreign("player.sav")}},
        {target, {Old(target), New(target), Foreign(target), Nothing(), FileLink()}},
        {target + ".update-new", {Nothing(), New(target), Partial(target), FileLink(), Folder()}},
        {target + ".update-old", {Nothing(), Old(target), Foreign(target + ".update-old"), FileLink()}},
        {kBackupDirectory, {Folder(), Nothing(), FolderLink()}},
        // The backup holds the installed target's bytes: the same as tarsenia.exe "old".
        {backup, {Nothing(), Old(target), Foreign(backup), FileLink()}},
        {backup + ".update-new", {Nothing(), Partial(target), Old(target), FileLink()}},
        {backup + ".unknown", {Nothing(), Foreign(backup + ".unknown"), FileLink(), Folder()}},
        {"DB", {Folder(), FolderLink(), Nothing()}},
        {"DB\\other.db", {Foreign("DB\\other.db")}},
        {"DB\\monarchs", {Folder(), FolderLink(), Nothing()}},
        {folder, {Nothing(), Folder(), FolderLink(), {"file", kLeftFile, ForeignContents(folder)}}},
        {folder + "\\notes.txt", {Nothing(), Foreign(folder + "\\notes.txt")}},
        {"Saves", {FolderLink(), Folder()}},
        {"Saves\\victim.txt", {Foreign("Saves\\victim.txt")}},
        {dropped, {Old(dropped), Nothing(), Foreign(dropped), FileLink()}},
        {dropped + ".update-old", {Nothing(), Old(dropped), Foreign(dropped + ".update-old"), FileLink()}},
    };
    // Three slots per file follow the 19 above, so copy.dat is at 19, move.dat at 22, and seven
    // files make 40 in all. Folders are already listed by then, which keeps parents first.
    for (const PackageFile& file : TheTables().files) {
        const std::string& path = file.path;
        // Only a replaced file has an "old" choice at its own path; asking ChoiceIndex for "old"
        // at DB\spells.db aborts.
        if (file.replaces)
            slots.push_back({path, {Old(path), New(path), Foreign(path), Nothing(), FileLink(), Folder()}});
        else
            slots.push_back({path, {Nothing(), New(path), Foreign(path), FileLink(), Folder()}});
        slots.push_back({path + ".update-new", {Nothing(), New(path), Partial(path), FileLink()}});
        slots.push_back(
            {path + ".update-old", {Nothing(), Old(path), Foreign(path + ".update-old"), FileLink(), Folder()}});
    }
    return slots;
}

}  // namespace

const UpdatePackage& RecoveryPackage() { return TheTables().package; }

const std::vector<PackageFile>& RecoveryFiles() { return TheTables().files; }

const std::map<uint32_t, std::string>& RecoveryRecords() { return TheTables().records; }

// The four texts differ in length as well as wording: for copy.dat they are 17, 44, 27 and 19
// bytes, in the order defined here.
std::string OldContents(const std::string& path) { return "1.09a: " + path + "\r\n"; }
std::string NewContents(const std::string& path) { return "1.10: " + path + ", as the package installs it\r\n"; }
std::string ForeignContents(const std::string& path) { return "the player's own " + path + "\r\n"; }
std::string PartialContents(const std::string& path) { return "1.10: " + path + ", cut"; }

const std::vector<LeftoverSlot>& RecoverySlots() {
    // Built on first call, so callers need no set-up order, and the reference stays stable between
    // calls.
    static const std::vector<LeftoverSlot> slots = MakeSlots();
    return slots;
}

// Matches the whole path exactly, including case and backslashes.
size_t SlotIndex(const std::string& path) {
    const std::vector<LeftoverSlot>& slots = RecoverySlots();
    for (size_t k = 0; k < slots.size(); ++k)
        if (slots[k].path == path) return k;
    std::fprintf(stderr, "no slot at %s\n", path.c_str());
    std::abort();
}

uint8_t ChoiceIndex(const std::string& path, const std::string& label) {
    const LeftoverSlot& slot = RecoverySlots()[SlotIndex(path)];
    for (size_t k = 0; k < slot.choices.size(); ++k)
        if (slot.choices[k].label == label) return static_cast<uint8_t>(k);
    std::fprintf(stderr, "no choice %s at %s\n", label.c_str(), path.c_str());
    std::abort();
}
