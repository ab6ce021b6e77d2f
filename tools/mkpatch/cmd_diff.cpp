// mkpatch diff OLD NEW -o DIR: the two delta streams that rebuild NEW from OLD, written as
// DIR/copy.dat and DIR/move.dat once the updater's own rebuild has turned OLD into NEW
// with them.
//
// Steps:
//   1. Read both files; they must be of one size (the delta neither grows nor shrinks).
//   2. Encode the delta.
//   3. Rebuild NEW in memory with the engine's RebuildImage and compare byte for byte.
//   4. Write both streams, then rebuild once more from the written files with the
//      engine's ApplyDeltaFiles, as the updater does, and compare again.
//   5. Pack both streams as the records the updater carries and print the summary.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "chunk_compressor.h"
#include "command.h"
#include "delta.h"
#include "delta_encoder.h"
#include "delta_stats.h"
#include "file_io.h"
#include "record_writer.h"

namespace fs = std::filesystem;

namespace {

// Files from this size on show their progress: below it the encoder takes a fraction of
// a second.
constexpr size_t kProgressThreshold = size_t{1} << 20;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// "1,234,567".
std::string Grouped(size_t value) {
    std::string digits = std::to_string(value);
    for (size_t k = digits.size(); k > 3; k -= 3) digits.insert(k - 3, ",");
    return digits;
}

// The encoder's progress on stderr: one line redrawn in place on a terminal, a line per
// quarter otherwise (a log).
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled), terminal_(isatty(fileno(stderr)) == 1) {}
    ~ProgressLine() { Finish(); }

    void Show(size_t done, size_t total) {
        if (!enabled_ || total == 0) return;
        const int percent = static_cast<int>(done * 100 / total);
        if (terminal_) {
            if (percent == shown_) return;
            std::fprintf(stderr, "\rmkpatch diff: encoding %3d%%", percent);
            std::fflush(stderr);
            drawn_ = true;
        } else {
            if (percent / 25 == shown_ / 25 || percent == 100) return;
            std::fprintf(stderr, "mkpatch diff: encoding %d%%\n", percent / 25 * 25);
        }
        shown_ = percent;
    }

    // Clears the redrawn line, so the summary starts on a clean one.
    void Finish() {
        if (drawn_) std::fprintf(stderr, "\r%*s\r", 30, "");
        drawn_ = false;
    }

private:
    bool enabled_;
    bool terminal_;
    bool drawn_ = false;
    int shown_ = 0;
};

// Step 3: the updater's rebuild in memory. Also requires every record and every literal
// byte to be used, which the four rules of a well-formed delta imply.
void VerifyInMemory(const std::vector<uint8_t>& oldFile, const std::vector<uint8_t>& newFile,
                    const DeltaStreams& delta) {
    std::vector<uint8_t> rebuilt(oldFile.size());
    DeltaStats stats;
    if (!RebuildImage(ByteSpan{oldFile.data(), oldFile.size()}, ByteSpan{delta.literals.data(), delta.literals.size()},
                      ByteSpan{delta.moves.data(), delta.moves.size()}, rebuilt.data(), &stats))
        throw CommandError("internal error: the encoder made a malformed delta (nothing written)");
    if (rebuilt != newFile)
        throw CommandError("internal error: the delta does not rebuild NEW byte for byte (nothing written)");
    if (!stats.wellFormed || stats.recordsRead * kMoveRecordSize != delta.moves.size())
        throw CommandError("internal error: the delta carries literal bytes or records it never uses (nothing written)");
}

// Step 4: the files as written, through the same file-level code the updater runs.
void VerifyFiles(const std::string& oldName, const std::vector<uint8_t>& newFile, const fs::path& literals,
                 const fs::path& moves) {
    fs::path rebuiltName = moves;
    rebuiltName += ".verify";
    const bool rebuilt = ApplyDeltaFiles(oldName.c_str(), literals.c_str(), moves.c_str(), rebuiltName.c_str());
    std::vector<uint8_t> bytes;
    if (rebuilt) bytes = ReadFileBytes(rebuiltName);
    std::error_code ec;
    fs::remove(rebuiltName, ec);
    if (!rebuilt || bytes != newFile) {
        fs::remove(literals, ec);  // a delta that fails is not left where it could be shipped
        fs::remove(moves, ec);
        throw CommandError(moves.string() + ", " + literals.string() + ": the written delta does not rebuild NEW from " +
                           oldName + " (both removed)");
    }
}

struct DiffOptions {
    std::string oldName, newName, directory;
    bool zopfli = false;
    bool stats = false;
};

// --stats: what the shipped bytes buy, per record and per literal byte, and what the
// records' fields hold; the same streams packed with zlib level 9 alone, for reference.
void PrintStats(const DeltaStreams& delta, size_t moveRecord, size_t literalRecord) {
    const DeltaFieldStats fields = MeasureDeltaFields(delta);
    if (fields.records > 0)
        std::printf("move.dat: %.2f bits per record as shipped; the fields hold %.2f (literal run %.2f, length %.2f, "
                    "back kept or changed %.2f, new back %.2f)\n",
                    8.0 * moveRecord / fields.records, fields.RecordBits() / fields.records,
                    fields.runBits / fields.records, fields.lengthBits / fields.records,
                    fields.backChangeBits / fields.records, fields.newBackBits / fields.records);
    if (fields.literalBytes > 0)
        std::printf("copy.dat: %.2f bits per literal byte as shipped\n", 8.0 * literalRecord / fields.literalBytes);
    const ChunkEffort effort = DefaultChunkEffort();
    SetDefaultChunkEffort(ChunkEffort::kZlib);
    const size_t zlib = PackRecord("copy.dat", delta.literals).size() + PackRecord("move.dat", delta.moves).size();
    SetDefaultChunkEffort(effort);
    std::printf("with zlib level 9 chunks: shipped %s bytes\n", Grouped(zlib).c_str());
}

void Diff(const DiffOptions& o) {
    const Clock::time_point start = Clock::now();

    // 1. The inputs.
    const std::vector<uint8_t> oldFile = ReadFileBytes(o.oldName);
    const std::vector<uint8_t> newFile = ReadFileBytes(o.newName);
    if (oldFile.size() != newFile.size())
        throw CommandError(o.oldName + " is " + Grouped(oldFile.size()) + " bytes and " + o.newName + " is " +
                           Grouped(newFile.size()) +
                           " bytes: a delta rebuilds a file of the same size (mkpatch build pads the shorter one)");

    // 2. The delta.
    const Clock::time_point encodeStart = Clock::now();
    ProgressLine progress(newFile.size() >= kProgressThreshold);
    DeltaOptions options;
    options.progress = [&](size_t done, size_t total) { progress.Show(done, total); };
    const DeltaStreams delta = EncodeDelta(oldFile, newFile, options);
    progress.Finish();
    const double encodeTime = Seconds(encodeStart);

    // 3. and 4. Verified before and after writing.
    VerifyInMemory(oldFile, newFile, delta);
    const fs::path directory(o.directory);
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (!fs::is_directory(directory, ec)) throw CommandError(o.directory + ": cannot create the directory");
    const fs::path literals = directory / "copy.dat";
    const fs::path moves = directory / "move.dat";
    WriteFileBytes(literals, delta.literals);
    WriteFileBytes(moves, delta.moves);
    VerifyFiles(o.oldName, newFile, literals, moves);

    // 5. What the updater will carry.
    const Clock::time_point packStart = Clock::now();
    if (o.zopfli) SetDefaultChunkEffort(ChunkEffort::kZopfli);
    // The two records pack side by side; each packs its chunks one after the other.
    auto literalPacking = std::async(std::launch::async, [&] { return PackRecord("copy.dat", delta.literals).size(); });
    const size_t moveRecord = PackRecord("move.dat", delta.moves).size();
    const size_t literalRecord = literalPacking.get();
    const double packTime = Seconds(packStart);

    const size_t records = delta.moves.size() / kMoveRecordSize;
    std::printf("%s, %s: %s records, %s literal bytes\n", moves.c_str(), literals.c_str(), Grouped(records).c_str(),
                Grouped(delta.literals.size()).c_str());
    std::printf("raw %s bytes, shipped %s bytes (move.dat %s + copy.dat %s as records)\n",
                Grouped(delta.moves.size() + delta.literals.size()).c_str(), Grouped(literalRecord + moveRecord).c_str(),
                Grouped(moveRecord).c_str(), Grouped(literalRecord).c_str());
    std::printf("time %.2f s: encoding %.2f s, packing %.2f s%s\n", Seconds(start), encodeTime, packTime,
                o.zopfli ? " (zopfli)" : "");
    if (o.stats) PrintStats(delta, moveRecord, literalRecord);
}

}  // namespace

void RegisterDiffCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("diff", "Write DIR/copy.dat and DIR/move.dat, the delta that rebuilds NEW from OLD");
    auto o = std::make_shared<DiffOptions>();
    cmd->add_option("OLD", o->oldName, "Installed file")->required();
    cmd->add_option("NEW", o->newName, "File the delta rebuilds (same size as OLD)")->required();
    cmd->add_option("-o,--output", o->directory, "Directory for copy.dat and move.dat (made if missing)")->required();
    cmd->add_flag("--zopfli", o->zopfli, "Pack with zopfli as well: about 0.6 % smaller, several times slower");
    cmd->add_flag("--stats", o->stats, "Also print the bits per record and per literal byte, and the zlib-9 size");
    cmd->callback([o] { Diff(*o); });
}
