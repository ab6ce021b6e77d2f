/*
 * Makes the shippable updater by adding a package's records to the linked program as resources.
 * WriteUpdater reads the program's image and resources, refuses one that does not look freshly
 * linked, and takes the record ids from the package's resource script. It then measures the
 * resulting image, and only if that fits does it write the output.
 */
#include "updater_image.h"

#include "file_io.h"
#include "interrupt_cleanup.h"
#include "number_format.h"
#include "package_files.h"
#include "package_sources.h"
#include "pe_image.h"
#include "progress_line.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace {

// Serves both to label the added records and to recognise a program that already has some.
const std::u16string kRecordType = u"BIN";

}  // namespace

UpdaterFigures WriteUpdater(const fs::path& program, const fs::path& packageDirectory, const fs::path& output,
                            bool progress) {
    const std::string shown = program.string();
    std::error_code ec;
    const fs::perms mode = fs::status(program, ec).permissions();  // before `output` may replace it
    PeImage image = ReadPeImage(ReadFileBytes(program), shown);
    std::vector<Resource> resources = ReadResources(image, shown);
    if (resources.empty()) throw ToolError(shown + ": the program has no resources (the dialog and its icon)");
    // The first resource sets the language, the loop below holds the others to it, and the records
    // then receive the same one.
    const uint16_t language = resources.front().language;
    for (const Resource& resource : resources)
        if (resource.language != language)
            throw ToolError(shown + ": the program's resources are in more than one language");
    for (const Resource& resource : resources)
        if (!resource.type.isId && resource.type.text == kRecordType)
            throw ToolError(shown + ": the program already carries records; give the updater as linked, without them");

    const fs::path script = packageDirectory / kResourceScriptFile;
    const std::vector<uint8_t> bytes = ReadFileBytes(script);
    const std::string text(bytes.begin(), bytes.end());
    const std::vector<uint32_t> ids = ResourceScriptRecordIds(text, script.string());
    for (uint32_t id : ids) {
        Resource record;
        record.type.isId = false;
        record.type.text = kRecordType;
        // Resource identifiers have 16 bits, so the cast relies on the script's ids lying in that
        // range.
        record.name.id = static_cast<uint16_t>(id);
        record.language = language;
        // Only the path and the size are noted here; the contents are not loaded into the list.
        record.file = packageDirectory / RecordFilePath(id);
        record.size = fs::file_size(record.file, ec);
        if (ec) throw ToolError(record.file.string() + ": " + ec.message());
        resources.push_back(record);
    }

    // Measured from the sizes alone, so an image that is too large is refused before writing
    // starts.
    const ImageFigures planned = MeasureImage(image, resources);
    if (planned.imageSize > kMaxUpdaterImageSize)
        throw ToolError(output.string() + ": the updater would be " + Grouped(planned.imageSize) +
                        " bytes in memory, more than the " + Grouped(kMaxUpdaterImageSize) +
                        " (1 GiB) a 32-bit updater can take and still start on every Windows; ship fewer or smaller "
                        "files in it (split the update into two that follow each other)");
    const RemoveOnInterrupt interrupt(fs::path(output.string() + ".partial"));
    ProgressLine line("mkpatch embed: writing the updater", progress);
    const ImageFigures written = WriteImage(std::move(image), std::move(resources), output,
                                            [&](uint64_t done, uint64_t total) { line.Show(done, total); });
    line.Finish();
    // An error here is ignored: the updater is already written in full.
    fs::permissions(output, mode, ec);  // executable like the program
    return UpdaterFigures{written.fileSize, written.imageSize, ids.size()};
}
