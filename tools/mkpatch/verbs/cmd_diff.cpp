// mkpatch diff OLD NEW -o DIR: the two delta streams that rebuild NEW from OLD, written
// into DIR under the names the updater reads once its own rebuild has turned OLD into NEW
// with them, and DIR/delta.json, the listing of their figures.
//
// Steps:
//   1. Read both files; they must be of one size (the delta neither grows nor shrinks).
//   2. Encode the delta.
//   3. Rebuild NEW in memory with the engine's RebuildImage and compare byte for byte.
//   4. Write both streams, then rebuild once more from the written files with the
//      engine's ApplyDeltaFiles, as the updater does, and compare again.
//   5. Pack both streams as the records the updater carries, print the summary and write
//      the listing.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "chunk_compressor.h"
#include "command.h"
#include "delta.h"
#include "delta_check.h"
#include "delta_encoder.h"
#include "delta_records.h"
#include "delta_stats.h"
#include "effort_option.h"
#include "file_io.h"
#include "number_format.h"
#include "package_listing.h"
#include "progress_line.h"
#include "record_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDeltaListingFile[] = "delta.json";

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Step 3: the updater's rebuild in memory.
void VerifyInMemory(const std::vector<uint8_t>& oldFile, const std::vector<uint8_t>& newFile,
                    const DeltaStreams& delta) {
    if (const char* problem = DeltaProblem(oldFile, newFile, delta))
        throw ToolError(std::string("internal error: ") + problem + " (nothing written)");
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
        throw ToolError(moves.string() + ", " + literals.string() + ": the written delta does not rebuild NEW from " +
                        oldName + " (both removed)");
    }
}

struct DiffOptions {
    std::string oldName, newName, directory;
    DeltaEffort effort = DeltaEffort::kThorough;
    bool zopfli = false;
    bool stats = false;
};

// --stats: what the shipped bytes buy, per record and per literal byte, and what the
// records' fields hold; the same streams packed with zlib level 9 alone, for reference.
DeltaStatsFigures PrintStats(const DeltaStreams& delta, size_t moveRecord, size_t literalRecord) {
    const DeltaFieldStats fields = MeasureDeltaFields(delta);
    DeltaStatsFigures figures{0, 0, 0, 0};
    if (fields.records > 0) {
        figures.bitsPerRecord = 8.0 * moveRecord / fields.records;
        figures.fieldBitsPerRecord = fields.RecordBits() / fields.records;
        std::printf(
            "%s: %.2f bits per record as shipped; the fields hold %.2f (literal run %.2f, length %.2f, "
            "back kept or changed %.2f, new back %.2f)\n",
            kMoveStreamName, figures.bitsPerRecord, figures.fieldBitsPerRecord, fields.runBits / fields.records,
            fields.lengthBits / fields.records, fields.backChangeBits / fields.records,
            fields.newBackBits / fields.records);
    }
    if (fields.literalBytes > 0) {
        figures.bitsPerLiteral = 8.0 * literalRecord / fields.literalBytes;
        std::printf("%s: %.2f bits per literal byte as shipped\n", kLiteralStreamName, figures.bitsPerLiteral);
    }
    figures.zlib9ShippedSize = PackRecord(kLiteralStreamName, delta.literals, ChunkEffort::kZlib).size() +
                               PackRecord(kMoveStreamName, delta.moves, ChunkEffort::kZlib).size();
    std::printf("with zlib level 9 chunks: shipped %s bytes\n", Grouped(figures.zlib9ShippedSize).c_str());
    return figures;
}

void Diff(const DiffOptions& o) {
    const Clock::time_point start = Clock::now();

    // 1. The inputs.
    const std::vector<uint8_t> oldFile = ReadFileBytes(o.oldName);
    const std::vector<uint8_t> newFile = ReadFileBytes(o.newName);
    if (oldFile.size() != newFile.size())
        throw ToolError(o.oldName + " is " + Grouped(oldFile.size()) + " bytes and " + o.newName + " is " +
                        Grouped(newFile.size()) +
                        " bytes: a delta rebuilds a file of the same size (mkpatch build ships the new one whole)");

    // 2. The delta.
    const Clock::time_point encodeStart = Clock::now();
    ProgressLine progress("mkpatch diff: encoding", true);
    DeltaOptions options;
    options.effort = o.effort;
    options.progress = [&](size_t done, size_t total) { progress.Show(done, total); };
    const DeltaStreams delta = EncodeDelta(oldFile, newFile, options);
    progress.Finish();
    const double encodeTime = Seconds(encodeStart);

    // 3. and 4. Verified before and after writing.
    VerifyInMemory(oldFile, newFile, delta);
    const fs::path directory(o.directory);
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (!fs::is_directory(directory, ec)) throw ToolError(o.directory + ": cannot create the directory");
    const fs::path literals = directory / kLiteralStreamName;
    const fs::path moves = directory / kMoveStreamName;
    WriteFileBytes(literals, delta.literals);
    WriteFileBytes(moves, delta.moves);
    VerifyFiles(o.oldName, newFile, literals, moves);

    // 5. What the updater will carry.
    const Clock::time_point packStart = Clock::now();
    const ChunkEffort packing = DeltaPacking(o.effort, o.zopfli ? ChunkEffort::kZopfli : kDefaultChunkEffort);
    ProgressLine packingProgress("mkpatch diff: packing", true);
    const DeltaRecords records =
        PackDeltaRecords(delta, packing, [&](size_t done, size_t total) { packingProgress.Show(done, total); });
    packingProgress.Finish();
    DeltaFigures figures;
    figures.movesRecordSize = records.moves.size();
    figures.literalsRecordSize = records.literals.size();
    figures.packSeconds = Seconds(packStart);
    figures.encodeSeconds = encodeTime;
    figures.moveRecords = delta.moves.size() / kMoveRecordSize;
    figures.literalBytes = delta.literals.size();

    std::printf("%s, %s: %s records, %s literal bytes\n", moves.c_str(), literals.c_str(),
                Grouped(figures.moveRecords).c_str(), Grouped(figures.literalBytes).c_str());
    std::printf("raw %s bytes, shipped %s bytes (%s %s + %s %s as records)\n",
                Grouped(delta.moves.size() + delta.literals.size()).c_str(),
                Grouped(figures.literalsRecordSize + figures.movesRecordSize).c_str(), kMoveStreamName,
                Grouped(figures.movesRecordSize).c_str(), kLiteralStreamName,
                Grouped(figures.literalsRecordSize).c_str());
    std::printf("time %.2f s: encoding %.2f s, packing %.2f s (%s effort%s)\n", Seconds(start), encodeTime,
                figures.packSeconds, o.effort == DeltaEffort::kThorough ? "thorough" : "fast",
                o.effort == DeltaEffort::kFast && o.zopfli ? ", zopfli" : "");
    if (o.stats) figures.stats = PrintStats(delta, figures.movesRecordSize, figures.literalsRecordSize);
    WriteFileText(directory / kDeltaListingFile, DeltaListing(figures));
}

}  // namespace

void RegisterDiffCommand(CLI::App& app) {
    const std::string streams = std::string(kLiteralStreamName) + " and " + kMoveStreamName;
    auto* cmd = app.add_subcommand("diff", "Write the delta that rebuilds NEW from OLD into DIR: " + streams);
    cmd->footer("DIR/delta.json lists the delta's figures for scripts.");
    auto o = std::make_shared<DiffOptions>();
    cmd->add_option("OLD", o->oldName, "Installed file")->required();
    cmd->add_option("NEW", o->newName, "File the delta rebuilds (same size as OLD)")->required();
    cmd->add_option("-o,--output", o->directory, "Directory for " + streams + " (made if missing)")->required();
    AddEffortOption(cmd, &o->effort,
                    "thorough (the default): what a release ships, 1 to 2.6 % smaller, in half a minute to two "
                    "minutes for an executable of 0.3 to 10 MB; fast: the parse alone, packed as the other records "
                    "are, in about a second, for trials");
    cmd->add_flag("--zopfli", o->zopfli,
                  "With --effort fast, pack with zopfli as well: about 0.6 % smaller, several times slower");
    cmd->add_flag("--stats", o->stats, "Also print the bits per record and per literal byte, and the zlib-9 size");
    cmd->callback([o] { Diff(*o); });
}
