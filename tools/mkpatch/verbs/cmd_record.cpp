// mkpatch pack / unpack: one EmbeddedRecord from a file, and a file back from a record,
// read with the updater's own record code.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "file_io.h"
#include "progress_line.h"
#include "record_reader.h"
#include "record_writer.h"
#include "text_encoding.h"
#include "windows_names.h"

namespace fs = std::filesystem;

namespace {

// The record name for `utf8Name`, in Windows-1251, or ToolError saying why not.
std::string RecordNameFor(const std::string& utf8Name) {
    // One call both checks and converts: an empty problem text means name now holds the
    // Windows-1251 form.
    std::string name;
    const std::string problem = RecordNameProblem(utf8Name, &name);
    if (!problem.empty()) throw ToolError(problem);
    return name;
}

void Pack(const std::string& input, const std::string& output, const std::string& nameOption, bool zopfli) {
    // Without --name only the last path component counts: maps/town.dat is recorded as town.dat.
    // The name is settled before packing, so a bad one throws before PackRecordFile is called.
    const std::string name = RecordNameFor(nameOption.empty() ? fs::path(input).filename().string() : nameOption);
    ProgressLine progress("mkpatch pack: packing", true);
    // The size is only the total for the progress line. With the error_code overload a failed
    // lookup does not throw here; it yields the largest value of the type instead.
    std::error_code ec;
    const uint64_t size = fs::file_size(input, ec);
    const PackedRecord record = PackRecordFile(input, name, output, zopfli ? ChunkEffort::kZopfli : kDefaultChunkEffort,
                                               [&](uint64_t bytes) { progress.Show(bytes, size); });
    progress.Finish();
    std::printf("%s: %llu bytes packed into %llu (%s)\n", output.c_str(),
                static_cast<unsigned long long>(record.contents.size), static_cast<unsigned long long>(record.size),
                Cp1251ToUtf8(name).c_str());
}

void Unpack(const std::string& input, const std::string& directory) {
    const std::vector<uint8_t> bytes = ReadFileBytes(input);
    UnpackedRecord unpacked;
    try {
        // UnpackRecord sees only bytes, not where they came from, so the handler below puts the
        // input path in front of its message.
        unpacked = UnpackRecord(SpanOf(bytes));
    } catch (const ToolError& error) {
        throw ToolError(input + ": " + error.what());
    }
    std::error_code ec;
    // False also when the path is a plain file or cannot be examined, so those cases end here too.
    // The record is already unpacked by now, so a bad record is reported before a bad directory.
    if (!fs::is_directory(directory, ec)) throw ToolError(directory + ": no such directory");
    // Written under a temporary name and renamed over the destination, so a read-only
    // destination is replaced, as the updater replaces it.
    const fs::path target = fs::path(directory) / Cp1251ToUtf8(unpacked.name);
    WriteFileBytes(target, unpacked.contents);
    std::printf("%s\n", target.c_str());
}

}  // namespace

void RegisterPackCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("pack", "Pack FILE into one embedded record");
    struct Options {
        std::string input, output, name;
        bool zopfli = false;
    };
    // Captured by value in the callback, which keeps the options alive until parsing runs it.
    auto o = std::make_shared<Options>();
    cmd->add_option("FILE", o->input, "File to pack")->required();
    cmd->add_option("-o,--output", o->output, "Record to write")->required();
    // Left empty when not given, which Pack takes as a request for FILE's own name; an explicit
    // empty name therefore acts the same.
    cmd->add_option("--name", o->name, "Destination file name (UTF-8; default: FILE's own name)");
    cmd->add_flag("--zopfli", o->zopfli, "Pack with zopfli as well: a little smaller, several times slower");
    cmd->callback([o] { Pack(o->input, o->output, o->name, o->zopfli); });
}

void RegisterUnpackCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("unpack", "Install the file of RECORD into DIR, as the updater does");
    struct Options {
        // Stays in force unless -C is given, so the file then lands in the working directory.
        std::string input, directory = ".";
    };
    auto o = std::make_shared<Options>();
    cmd->add_option("RECORD", o->input, "Record to unpack")->required();
    cmd->add_option("-C,--directory", o->directory, "Destination directory (default: the current one)");
    cmd->callback([o] { Unpack(o->input, o->directory); });
}
