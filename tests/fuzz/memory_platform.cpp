/*
 * Serves the engine's platform calls from one global tree of shared nodes instead of a disk. A
 * path call turns its name into a tree key with FromGame, and those that act on files or folders
 * record the request through Ask before testing whether it may go ahead, then mark success through
 * Done. Open files are stdio streams whose hooks read and write a node's bytes directly and keep
 * its open counts, which the move and remove rules consult. Created files are also tracked by
 * stream, so they can be placed or discarded wherever they stand. ResetGame must run between
 * inputs, as all this state is global.
 */
#include "memory_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

MemoryGame gGame;

namespace {
// The streams PlatformCreateFile made and their files, for PlatformPlaceFile and
// PlatformDiscardFile.
std::map<FILE*, std::shared_ptr<Node>> gCreated;
}  // namespace

void ResetGame(Tree tree) {
    // Closing runs CloseStream, which lowers openStreams, so this comes before the count is set to
    // zero.
    for (const auto& [file, node] : gCreated) std::fclose(file);  // left open by the run before
    gCreated.clear();
    gGame.tree = std::move(tree);
    gGame.current.clear();
    gGame.actions.clear();
    gGame.watch = nullptr;
    gGame.openStreams = 0;
}

std::string ParentOf(const std::string& path) {
    const size_t last = path.rfind('\\');
    return last == std::string::npos ? std::string() : path.substr(0, last);
}

bool IsRealFolder(const Tree& tree, const std::string& path) {
    if (path.empty()) return true;
    const Node* node = EntryAt(tree, path);
    // Climbs one folder at a time: for "A\\B" it tests "A\\B", then "A", then the empty path,
    // which ends the recursion. One link or missing entry on the way makes the whole path unreal.
    return node != nullptr && node->kind == kNodeFolder && IsRealFolder(tree, ParentOf(path));
}

const Node* EntryAt(const Tree& tree, const std::string& path) {
    const auto found = tree.find(path);
    return found != tree.end() ? found->second.get() : nullptr;
}

namespace {

std::string FromGame(const char* path) { return gGame.current.empty() ? path : gGame.current + "\\" + path; }

bool Held(const Node* node) { return node != nullptr && (node->readers > 0 || node->writer); }

// Records the action, lets the watcher see it with the tree as it stands, and returns
// its index for the outcome.
size_t Ask(ActionKind kind, const std::string& path, const std::string& destination = std::string()) {
    // The outcome starts as false, so a caller that returns early leaves its action recorded as
    // refused without calling Done.
    gGame.actions.push_back(Action{kind, path, destination, false});
    if (gGame.watch) gGame.watch(gGame.actions.back());
    // An index stays good when a later action makes the vector reallocate; a reference would not.
    return gGame.actions.size() - 1;
}

bool Done(size_t action, bool done) {
    gGame.actions[action].done = done;
    return done;
}

bool HasEntriesUnder(const std::string& folder) {
    const std::string prefix = folder + "\\";
    // Keys are sorted, so the first one not below "DB\\" is under DB if anything is. The separator
    // in the prefix keeps a sibling such as "DB.txt" from counting as an entry of DB.
    const auto next = gGame.tree.lower_bound(prefix);
    return next != gGame.tree.end() && next->first.compare(0, prefix.size(), prefix) == 0;
}

// PlatformRemoveFile's rule, for it and for PlatformCreateFile's stale entry.
bool RemoveAsItself(const std::string& path) {
    if (!IsRealFolder(gGame.tree, ParentOf(path))) return false;
    const Node* node = EntryAt(gGame.tree, path);
    // Nothing there counts as removed, which lets PlatformCreateFile use this rule for a name that
    // is still free.
    if (node == nullptr) return true;
    if ((node->kind != kNodeFile && node->kind != kNodeFileLink) || Held(node)) return false;
    gGame.tree.erase(path);
    return true;
}

// ---- Streams over an entry's bytes ------------------------------------------------------

struct Stream {
    // Shared ownership keeps the bytes alive for an open stream even after the entry leaves the
    // tree.
    std::shared_ptr<Node> node;
    size_t position;
    bool writes;
};

ssize_t ReadStream(void* cookie, char* buffer, size_t size) {
    Stream* stream = static_cast<Stream*>(cookie);
    const std::string& bytes = stream->node->bytes;
    // A seek may leave the position past the end; returning here also keeps the subtraction below
    // from wrapping. With 10 bytes and position 8, a request for 4096 yields 2.
    if (stream->position >= bytes.size()) return 0;
    const size_t count = std::min(size, bytes.size() - stream->position);
    std::memcpy(buffer, bytes.data() + stream->position, count);
    stream->position += count;
    return static_cast<ssize_t>(count);
}

ssize_t WriteStream(void* cookie, const char* buffer, size_t size) {
    Stream* stream = static_cast<Stream*>(cookie);
    if (!stream->writes) return -1;
    std::string& bytes = stream->node->bytes;
    // Grows the file but never shortens it: writing 4 bytes at position 8 of a 10-byte file makes
    // it 12. A gap left by a seek past the end is filled with zeros.
    if (bytes.size() < stream->position + size) bytes.resize(stream->position + size);
    std::memcpy(bytes.data() + stream->position, buffer, size);
    stream->position += size;
    return static_cast<ssize_t>(size);
}

int SeekStream(void* cookie, off64_t* offset, int whence) {
    Stream* stream = static_cast<Stream*>(cookie);
    const off64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<off64_t>(stream->position)
                                              : static_cast<off64_t>(stream->node->bytes.size());
    // Refuses a position before the start: from base 10, an offset of -11 fails and -10 gives 0.
    if (*offset < -base) return -1;
    stream->position = static_cast<size_t>(base + *offset);
    *offset = static_cast<off64_t>(stream->position);
    return 0;
}

// Undoes the marks that the opening call set on the node. An exclusive reader is the sole reader,
// so its mark can go when the count reaches zero.
int CloseStream(void* cookie) {
    Stream* stream = static_cast<Stream*>(cookie);
    if (stream->writes)
        stream->node->writer = false;
    else if (--stream->node->readers == 0)
        stream->node->exclusive = false;
    --gGame.openStreams;
    delete stream;
    return 0;
}

// Sets no reader or writer mark itself; the caller does so once the stream exists, so a failed
// open leaves the node unchanged.
FILE* OpenStream(const std::shared_ptr<Node>& node, bool writes) {
    Stream* stream = new Stream{node, 0, writes};
    FILE* file = fopencookie(stream, writes ? "w+b" : "rb", {ReadStream, WriteStream, SeekStream, CloseStream});
    if (file == nullptr) {
        delete stream;
        return nullptr;
    }
    ++gGame.openStreams;
    return file;
}

// Where the created file of `file` stands now, or "" when it stands nowhere.
std::string PathOfCreated(FILE* file) {
    const auto created = gCreated.find(file);
    if (created == gCreated.end()) return std::string();
    // Searches by node, not by name, because the stream knows only its node and the entry may have
    // been moved since.
    for (const auto& [path, node] : gGame.tree)
        if (node == created->second) return path;
    return std::string();
}

// Ends a created file's stream; its file, wherever it stands, goes unless `keep`.
void EndCreated(FILE* file, bool keep) {
    if (!keep) {
        const std::string path = PathOfCreated(file);
        if (!path.empty()) gGame.tree.erase(path);
    }
    gCreated.erase(file);
    // Closing flushes what stdio still buffers into the node, so a placed file has its full bytes
    // only from here on. The tree shares that node, so moving the entry earlier loses nothing.
    std::fclose(file);
}

}  // namespace

// ---- The dialog: nothing to show ----------------------------------------------------------

void PlatformShowStatus(const char*) {}
void PlatformSetProgressRange(uint16_t) {}
void PlatformSetProgressPosition(int32_t) {}
void PlatformShowError(const char*, const char*) {}
void PlatformOpenReadme(const char*) {}
void PlatformFinish() {}

void PlatformEndProcess() {
    // The abort makes libFuzzer report the input as a crash.
    std::fprintf(stderr, "memory platform: the engine ended the process\n");
    std::abort();
}

// ---- The game's files -----------------------------------------------------------------------

EntryKind PlatformLookUp(const char* path) {
    const std::string at = FromGame(path);
    // Tested before the entry itself, so a name inside a folder that does not exist is
    // kEntryOther, not kEntryMissing.
    if (!IsRealFolder(gGame.tree, ParentOf(at))) return kEntryOther;
    const Node* node = EntryAt(gGame.tree, at);
    if (node == nullptr) return kEntryMissing;
    if (node->kind == kNodeFile) return kEntryFile;
    if (node->kind == kNodeFolder) return kEntryFolder;
    return kEntryOther;
}

bool PlatformHoldGame(bool) { return true; }

// A game directory of 40 characters, and MAX_PATH's limits.
bool PlatformPathFits(const char* path, bool folder) { return 41 + std::strlen(path) <= (folder ? 247u : 259u); }

bool PlatformEnterDirectory(const char* path) {
    if (std::strcmp(path, "..") == 0) {
        // Refusing here keeps the current directory from climbing out of the tree.
        if (gGame.current.empty()) return false;
        gGame.current = ParentOf(gGame.current);
        return true;
    }
    const std::string at = FromGame(path);
    if (!IsRealFolder(gGame.tree, at)) return false;
    gGame.current = at;
    return true;
}

FILE* PlatformOpenFile(const char* path, bool exclusive) {
    const std::string at = FromGame(path);
    const size_t action = Ask(kActionOpen, at);
    const auto found = gGame.tree.find(at);
    if (!IsRealFolder(gGame.tree, ParentOf(at)) || found == gGame.tree.end()) return nullptr;
    Node* node = found->second.get();
    // Shared readers may pile up, but an exclusive open needs a file with no readers, and then
    // blocks later opens until it closes.
    if (node->kind != kNodeFile || node->writer || node->exclusive || (exclusive && node->readers > 0)) return nullptr;
    FILE* file = OpenStream(found->second, false);
    if (file == nullptr) return nullptr;
    ++node->readers;
    node->exclusive = exclusive;
    Done(action, true);
    return file;
}

FILE* PlatformCreateFile(const char* path) {
    const std::string at = FromGame(path);
    const size_t action = Ask(kActionCreate, at);
    // Clears an old file or file link at the name; a folder, a junction or a file held open makes
    // the creation fail.
    if (!RemoveAsItself(at)) return nullptr;
    auto node = std::make_shared<Node>(Node{kNodeFile, ""});
    FILE* file = OpenStream(node, true);
    if (file == nullptr) return nullptr;
    node->writer = true;
    gGame.tree[at] = node;
    gCreated[file] = node;
    Done(action, true);
    return file;
}

bool PlatformPlaceFile(FILE* file, const char* destination, bool replace) {
    const std::string from = PathOfCreated(file), to = FromGame(destination);
    const size_t action = Ask(kActionPlace, from, to);
    const Node* there = EntryAt(gGame.tree, to);
    // The created file is itself still held by its writer, so only the entry it would replace is
    // tested with Held. Placing it where it already stands succeeds even without `replace`.
    const bool placed = !from.empty() && IsRealFolder(gGame.tree, ParentOf(to)) &&
                        (there == nullptr || from == to ||
                         (replace && (there->kind == kNodeFile || there->kind == kNodeFileLink) && !Held(there)));
    // With equal paths the erase would delete the very file being placed.
    if (placed && from != to) {
        gGame.tree[to] = gGame.tree[from];
        gGame.tree.erase(from);
    }
    // The stream ends either way, and a refused place also removes the created file, so the caller
    // must not use `file` again.
    EndCreated(file, placed);
    return Done(action, placed);
}

void PlatformDiscardFile(FILE* file) {
    // The path is looked up before EndCreated, which takes the entry out of the tree.
    const size_t action = Ask(kActionDiscard, PathOfCreated(file));
    EndCreated(file, false);
    Done(action, true);
}

bool PlatformMoveFile(const char* source, const char* destination) {
    const std::string from = FromGame(source), to = FromGame(destination);
    const size_t action = Ask(kActionMove, from, to);
    if (!IsRealFolder(gGame.tree, ParentOf(from)) || !IsRealFolder(gGame.tree, ParentOf(to))) return false;
    const Node* moved = EntryAt(gGame.tree, from);
    if (moved == nullptr || moved->kind != kNodeFile || Held(moved)) return false;
    // Answered before the move below, whose erase would otherwise remove the file.
    if (from == to) return Done(action, true);
    const Node* there = EntryAt(gGame.tree, to);
    if (there != nullptr && ((there->kind != kNodeFile && there->kind != kNodeFileLink) || Held(there))) return false;
    gGame.tree[to] = gGame.tree[from];
    gGame.tree.erase(from);
    return Done(action, true);
}

bool PlatformRemoveFile(const char* path) {
    const std::string at = FromGame(path);
    const size_t action = Ask(kActionRemove, at);
    return Done(action, RemoveAsItself(at));
}

bool PlatformCreateFolder(const char* path) {
    const std::string at = FromGame(path);
    const size_t action = Ask(kActionMakeFolder, at);
    // Parents must be made first, and an existing folder at the name is a refusal, not a success.
    if (!IsRealFolder(gGame.tree, ParentOf(at)) || EntryAt(gGame.tree, at) != nullptr) return false;
    gGame.tree[at] = std::make_shared<Node>(Node{kNodeFolder, ""});
    return Done(action, true);
}

bool PlatformRemoveFolder(const char* path) {
    const std::string at = FromGame(path);
    const size_t action = Ask(kActionRemoveFolder, at);
    if (!IsRealFolder(gGame.tree, ParentOf(at))) return false;
    const Node* node = EntryAt(gGame.tree, at);
    // A folder already gone counts as removed, while one with entries is refused below.
    if (node == nullptr) return Done(action, true);
    if (node->kind != kNodeFolder || HasEntriesUnder(at)) return false;
    gGame.tree.erase(at);
    return Done(action, true);
}

bool PlatformCommitFile(FILE*) { return true; }

// ---- The package ----------------------------------------------------------------------------

bool PlatformFindRecord(uint32_t id, ByteSpan* record, void** handle) {
    const auto found = gGame.records.find(id);
    if (found == gGame.records.end()) return false;
    *record = SpanOf(found->second);
    *handle = nullptr;
    return true;
}

// PlatformFindRecord hands out a null handle, so there is nothing to free.
void PlatformReleaseRecord(void*) {}

void PlatformRecordRead(size_t) {}
