/*
 * Replaces the resource section of a PE32 program and adjusts the headers that depend on its size.
 * ReadPeImage accepts only layouts in which nothing but an optional relocation section follows the
 * resources, and the later steps rely on that. MeasureImage and WriteImage sort, lay out and
 * compute headers in the same way, so a measured size is the size that gets written. WriteImage
 * streams the result to a partial file while summing it, then fills in the checksum and renames
 * the file over the output.
 */
#include "pe_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pe_fields.h"

namespace fs = std::filesystem;

namespace {

// PE32 header fields, as offsets (the COFF header's from the "PE\0\0" signature, the
// optional header's from its start, a section header's from its start).
constexpr size_t kNewHeaderPointer = 0x3C;
constexpr size_t kCoffMachine = 4, kCoffSectionCount = 6, kCoffOptionalSize = 20, kCoffEnd = 24;
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr size_t kOptSizeOfInitializedData = 8, kOptSectionAlignment = 32, kOptFileAlignment = 36;
constexpr size_t kOptSizeOfImage = 56, kOptCheckSum = 64, kOptDirectoryCount = 92, kOptDirectories = 96;
// Indexes into the data directories, each entry being 8 bytes, an address and then a size. The
// resource entry thus starts at 96 + 8 * 2 = 112 in the optional header.
constexpr size_t kDirectoryResource = 2, kDirectorySecurity = 4, kDirectoryRelocations = 5;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSecVirtualSize = 8, kSecVirtualAddress = 12, kSecRawSize = 16, kSecRawPointer = 20;
constexpr size_t kSecCharacteristics = 36;
// GNU ld marks .rsrc writable. Windows charges the commit of every writable page of an
// image when it maps it (each may become a private copy), so a writable section of records
// would need as much page file as the records are large; nothing writes to resources, and
// a read-only section is backed by the file alone (as Microsoft's linker makes it).
constexpr uint32_t kSectionWritable = 0x80000000u;

// The image checksum as Windows computes it (CheckSumMappedFile): the file's 16-bit
// little-endian words added with the carry folded back, the checksum field as 0, plus the
// file's length. Bytes come in pieces of any length.
class PeChecksum {
public:
    void Add(const uint8_t* data, size_t size) {
        length_ += size;
        size_t i = 0;
        // An odd byte left by the previous piece is the low half of a word that this piece
        // completes. Pieces {1, 2, 3} and {4} sum the words 0x0201 and 0x0403, just as one piece
        // of four bytes would.
        if (odd_ && size > 0) {
            Word(static_cast<uint32_t>(low_) | (static_cast<uint32_t>(data[0]) << 8));
            odd_ = false;
            i = 1;
        }
        for (; i + 1 < size; i += 2) Word(static_cast<uint32_t>(data[i]) | (static_cast<uint32_t>(data[i + 1]) << 8));
        if (i < size) {
            low_ = data[i];
            odd_ = true;
        }
    }
    // A last odd byte counts as a word with a high half of 0. The length is added after the
    // folding, so the result may exceed 16 bits.
    uint32_t Finish() {
        if (odd_) Word(low_);
        odd_ = false;
        sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
        return static_cast<uint32_t>(sum_ + length_);
    }

private:
    void Word(uint32_t word) {
        sum_ += word;
        // Folding after each word keeps the sum within 16 bits: 0xFFFF + 0x0002 = 0x10001 becomes
        // 0x0002.
        sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    }
    uint64_t sum_ = 0;
    uint64_t length_ = 0;
    uint8_t low_ = 0;
    bool odd_ = false;
};

// The headers and section table of the image with a resource section of `size` bytes.
struct NewHeaders {
    std::vector<uint8_t> bytes;  // the file up to the resource section's data
    uint32_t resourceRawSize;
    uint32_t relocationsPointer;  // in the file
    ImageFigures figures;
};

// Works from the resource size alone and needs no resource data, which lets MeasureImage use it
// too. Sizes are computed in 64 bits and pass Checked32 before they go into a 32-bit field.
NewHeaders Headers(const PeImage& image, uint64_t resourceSize) {
    const PeSection& rsrc = image.sections[image.resourceSection];
    NewHeaders out;
    out.bytes.assign(image.bytes.begin(), image.bytes.begin() + rsrc.rawPointer);
    // The file holds the section padded to the file alignment while the virtual size stays exact:
    // 1000 bytes at an alignment of 512 take 1024 in the file.
    out.resourceRawSize = Checked32(Align(resourceSize, image.fileAlignment), "the updater's resources");
    const size_t rsrcHeader = image.sectionTable + kSectionHeaderSize * image.resourceSection;
    PutU32(out.bytes, rsrcHeader + kSecVirtualSize, Checked32(resourceSize, "the updater's resources"));
    PutU32(out.bytes, rsrcHeader + kSecRawSize, out.resourceRawSize);
    PutU32(out.bytes, rsrcHeader + kSecCharacteristics,
           U32At(SpanOf(image.bytes), rsrcHeader + kSecCharacteristics, "") & ~kSectionWritable);
    // Two running ends are kept, one in memory addresses and one in file offsets, because the two
    // are aligned differently.
    uint64_t end = rsrc.virtualAddress + resourceSize;
    uint64_t fileSize = uint64_t{rsrc.rawPointer} + out.resourceRawSize;
    out.relocationsPointer = Checked32(fileSize, "the updater");
    if (image.hasRelocations) {
        const PeSection& reloc = image.sections[image.resourceSection + 1];
        const size_t relocHeader = rsrcHeader + kSectionHeaderSize;
        // The relocation section moves behind the resized resources. With resources at 0x5000 of
        // size 0x2345 and an alignment of 0x1000, the end 0x7345 rounds up to 0x8000. Its entries
        // name the pages to be patched and not its own place, so its bytes can be copied
        // unchanged.
        const uint32_t address = Checked32(Align(end, image.sectionAlignment), "the updater");
        PutU32(out.bytes, relocHeader + kSecVirtualAddress, address);
        PutU32(out.bytes, relocHeader + kSecRawPointer, out.relocationsPointer);
        PutU32(out.bytes, image.optionalHeader + kOptDirectories + 8 * kDirectoryRelocations, address);
        end = uint64_t{address} + reloc.virtualSize;
        fileSize += reloc.rawSize;
    }
    const uint32_t initialized = U32At(SpanOf(image.bytes), image.optionalHeader + kOptSizeOfInitializedData, "");
    // Swaps the old section's share of the total for the new one: 0x3000 in all, less 0x400, plus
    // 0x1000, gives 0x3C00.
    PutU32(out.bytes, image.optionalHeader + kOptSizeOfInitializedData,
           Checked32(uint64_t{initialized} - rsrc.rawSize + out.resourceRawSize, "the updater's data"));
    out.figures.imageSize = Align(end, image.sectionAlignment);
    PutU32(out.bytes, image.optionalHeader + kOptSizeOfImage, Checked32(out.figures.imageSize, "the updater's image"));
    PutU32(out.bytes, image.optionalHeader + kOptDirectories + 8 * kDirectoryResource + 4,
           Checked32(resourceSize, "the updater's resources"));
    // The checksum is defined with its own field taken as 0, so the field must be clear before
    // WriteImage sums these bytes.
    PutU32(out.bytes, image.optionalHeader + kOptCheckSum, 0);
    out.figures.fileSize = fileSize;
    return out;
}

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

}  // namespace

// Takes over the file's bytes and keeps them in the result, since the writer later copies
// unchanged sections from there. Offsets found in the file go through the bounded readers, so a
// truncated header ends in a refusal naming the file.
PeImage ReadPeImage(std::vector<uint8_t> bytes, const std::string& shown) {
    PeImage image;
    image.bytes = std::move(bytes);
    const ByteSpan file = SpanOf(image.bytes);
    if (image.bytes.size() < 2 || image.bytes[0] != 'M' || image.bytes[1] != 'Z')
        Fail(shown, "not a Windows program (no MZ header)");
    const uint32_t pe = U32At(file, kNewHeaderPointer, shown);
    if (U32At(file, pe, shown) != 0x00004550) Fail(shown, "not a Windows program (no PE header)");
    if (U16At(file, pe + kCoffMachine, shown) != kMachineI386) Fail(shown, "not a program for Intel 80386");
    const uint16_t sectionCount = U16At(file, pe + kCoffSectionCount, shown);
    image.optionalHeader = pe + kCoffEnd;
    // The optional header's length varies, so the section table is found from the size in the COFF
    // header and not from a constant.
    image.sectionTable = image.optionalHeader + U16At(file, pe + kCoffOptionalSize, shown);
    if (U16At(file, image.optionalHeader, shown) != kMagicPe32) Fail(shown, "not a 32-bit (PE32) image");
    image.sectionAlignment = U32At(file, image.optionalHeader + kOptSectionAlignment, shown);
    image.fileAlignment = U32At(file, image.optionalHeader + kOptFileAlignment, shown);
    if (image.sectionAlignment == 0 || image.fileAlignment == 0) Fail(shown, "an alignment of 0");
    const uint32_t directories = U32At(file, image.optionalHeader + kOptDirectoryCount, shown);
    // The relocation directory is the highest index used below, so at least six entries are
    // required.
    if (directories <= kDirectoryRelocations) Fail(shown, "too few data directories");
    auto directory = [&](size_t index) {
        const size_t at = image.optionalHeader + kOptDirectories + 8 * index;
        return std::pair<uint32_t, uint32_t>{U32At(file, at, shown), U32At(file, at + 4, shown)};
    };
    if (directory(kDirectorySecurity).second != 0)
        Fail(shown, "the program is signed; add the package first and sign the updater afterwards");
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const size_t at = image.sectionTable + kSectionHeaderSize * i;
        PeSection section;
        ByteReader reader;
        ByteSpan name;
        if (!ReaderAt(file, at, &reader) || !ReadSpan(&reader, 8, &name)) Fail(shown, "the section table is cut short");
        // A name of exactly eight characters has no terminating zero, hence the bounded length.
        section.name.assign(reinterpret_cast<const char*>(name.data),
                            strnlen(reinterpret_cast<const char*>(name.data), 8));
        section.virtualSize = U32At(file, at + kSecVirtualSize, shown);
        section.virtualAddress = U32At(file, at + kSecVirtualAddress, shown);
        section.rawSize = U32At(file, at + kSecRawSize, shown);
        section.rawPointer = U32At(file, at + kSecRawPointer, shown);
        // Compares by subtraction after testing the pointer, so that adding two large fields
        // cannot wrap round and pass.
        if (section.rawSize > 0 &&
            (section.rawPointer > image.bytes.size() || section.rawSize > image.bytes.size() - section.rawPointer))
            Fail(shown, "section " + section.name + " lies past the end of the file");
        // Strictly rising addresses make the last element the highest section in memory, which the
        // tests on what follows the resources depend on.
        if (!image.sections.empty() && section.virtualAddress <= image.sections.back().virtualAddress)
            Fail(shown, "the sections are not in address order");
        image.sections.push_back(section);
    }
    const auto [resourceRva, resourceSize] = directory(kDirectoryResource);
    // Found by the address in the data directory, so the section's name does not matter.
    auto rsrc = std::find_if(image.sections.begin(), image.sections.end(),
                             [&](const PeSection& s) { return s.virtualAddress == resourceRva; });
    if (resourceSize == 0 || rsrc == image.sections.end()) Fail(shown, "the program has no resource section");
    image.resourceSection = static_cast<size_t>(rsrc - image.sections.begin());
    // Zero or one section may follow. A single one must start where the relocation directory
    // points, because Headers knows how to move only that one.
    const size_t after = image.sections.size() - image.resourceSection - 1;
    const auto relocations = directory(kDirectoryRelocations);
    image.hasRelocations = after == 1 && image.sections.back().virtualAddress == relocations.first;
    if (after > 1 || (after == 1 && !image.hasRelocations))
        Fail(shown, "sections other than .reloc follow the resource section");
    // Whatever starts or reaches beyond the resource section's start would be overwritten or moved
    // without its directory entry being updated. The resource and relocation entries are exempt
    // because Headers rewrites them. The format defines 16 directories, so a larger count is not
    // followed further.
    for (uint32_t index = 0; index < directories && index < 16; ++index) {
        const auto [rva, size] = directory(index);
        if (size == 0 || index == kDirectoryResource || index == kDirectoryRelocations) continue;
        if (uint64_t{rva} + size > rsrc->virtualAddress)
            Fail(shown, "data directory " + std::to_string(index) + " points past the start of the resource section");
    }
    // The output ends with the last section, so bytes after it would be lost without notice; such
    // a file is refused instead.
    const PeSection& last = image.sections.back();
    if (uint64_t{last.rawPointer} + last.rawSize != image.bytes.size())
        Fail(shown, "bytes follow the last section (a signature or an appended file)");
    if (rsrc->rawPointer == 0 || resourceSize > rsrc->rawSize) Fail(shown, "the resource section is not in the file");
    return image;
}

std::vector<Resource> ReadResources(const PeImage& image, const std::string& shown) {
    const PeSection& rsrc = image.sections[image.resourceSection];
    // The raw size includes padding, while the virtual size may run past what the file holds. The
    // smaller of the two is the part that is both in the file and meant as content.
    const ByteSpan section{image.bytes.data() + rsrc.rawPointer, std::min(rsrc.rawSize, rsrc.virtualSize)};
    return ReadResourceTree(section, rsrc.virtualAddress, shown);
}

// Opens no resource file: type, name, language and size are enough for the layout. Data bytes are
// left out of the copies, so measuring costs little memory even with large resources.
ImageFigures MeasureImage(const PeImage& image, const std::vector<Resource>& resources) {
    std::vector<Resource> sorted;
    for (const Resource& resource : resources) {
        Resource copy;  // the layout needs names and sizes only
        copy.type = resource.type;
        copy.name = resource.name;
        copy.language = resource.language;
        copy.size = resource.size;
        sorted.push_back(copy);
    }
    SortResources(sorted);
    const ResourceLayout layout = LayOutResources(sorted, image.sections[image.resourceSection].virtualAddress);
    return Headers(image, layout.size).figures;
}

ImageFigures WriteImage(const PeImage& image, std::vector<Resource> resources, const fs::path& output,
                        const std::function<void(uint64_t done, uint64_t total)>& progress) {
    // Sorting must come before the layout, because dataOffsets is indexed in the sorted order and
    // the loop below walks both together.
    SortResources(resources);
    const PeSection& rsrc = image.sections[image.resourceSection];
    const ResourceLayout layout = LayOutResources(resources, rsrc.virtualAddress);
    NewHeaders headers = Headers(image, layout.size);

    fs::path temporary = output;
    // The output is written under a neighbouring name, so an existing file stays as it was until
    // the new one is complete.
    temporary += ".partial";
    File out(std::fopen(temporary.c_str(), "wb"), std::fclose);
    if (!out) Fail(output.string(), std::strerror(errno));
    PeChecksum checksum;
    uint64_t written = 0;
    bool good = true;
    // Everything but the final checksum field goes through here, which keeps the sum and the
    // offset in step with the file. After a failed write good stays false and further writes are
    // skipped; the error is reported at the end.
    auto write = [&](const uint8_t* data, size_t size) {
        checksum.Add(data, size);
        good = good && std::fwrite(data, 1, size, out.get()) == size;
        written += size;
    };
    const std::vector<uint8_t> zeros(4096, 0);
    // Fills with zeros in pieces of up to 4096 bytes and does nothing when the offset is already
    // reached.
    auto padTo = [&](uint64_t offset) {
        while (written < offset)
            write(zeros.data(), static_cast<size_t>(std::min<uint64_t>(zeros.size(), offset - written)));
    };
    auto fail = [&](const std::string& what) {
        // Closed before the removal, since Windows does not delete a file that is still open this
        // way.
        out.reset();
        std::error_code ec;
        fs::remove(temporary, ec);
        throw ToolError(what);
    };

    write(headers.bytes.data(), headers.bytes.size());
    const uint64_t start = written;  // the resource section's first byte
    write(layout.head.data(), layout.head.size());
    std::vector<uint8_t> block(1 << 20);
    for (size_t i = 0; i < resources.size(); ++i) {
        padTo(start + layout.dataOffsets[i]);
        const Resource& resource = resources[i];
        // A resource without a file path carries its data in memory. The others are streamed
        // through one block of 1 MiB, so memory use does not grow with their size.
        if (resource.file.empty()) {
            write(resource.bytes.data(), resource.bytes.size());
            continue;
        }
        File in(std::fopen(resource.file.c_str(), "rb"), std::fclose);
        if (!in) fail(resource.file.string() + ": " + std::strerror(errno));
        // The layout was fixed from resource.size, so exactly that many bytes must come. A shorter
        // file is caught by the empty read and a longer one by the extra fgetc after the loop.
        uint64_t left = resource.size;
        while (left > 0) {
            const size_t count =
                std::fread(block.data(), 1, static_cast<size_t>(std::min<uint64_t>(block.size(), left)), in.get());
            if (count == 0) fail(resource.file.string() + ": changed or became unreadable while it was read");
            write(block.data(), count);
            left -= count;
            if (progress) progress(written, headers.figures.fileSize);
        }
        if (std::fgetc(in.get()) != EOF) fail(resource.file.string() + ": changed while it was read");
    }
    // Brings the file to the offset that Headers stored as the relocation section's pointer, or to
    // its end when there is none.
    padTo(start + headers.resourceRawSize);
    if (image.hasRelocations) {
        const PeSection& reloc = image.sections[image.resourceSection + 1];
        write(image.bytes.data() + reloc.rawPointer, reloc.rawSize);
    }
    uint8_t field[4];
    const uint32_t sum = checksum.Finish();
    for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(sum >> (8 * i));
    // The byte count must match what Headers predicted before the checksum is put in place. The
    // field is written directly and not through the write lambda, because the sum is already
    // finished.
    good = good && written == headers.figures.fileSize &&
           std::fseek(out.get(), static_cast<long>(image.optionalHeader + kOptCheckSum), SEEK_SET) == 0 &&
           std::fwrite(field, 1, sizeof field, out.get()) == sizeof field;
    good = good && std::fflush(out.get()) == 0 && !std::ferror(out.get());
    // Closing can report the failure of the last buffered writes, so it stands first and runs even
    // when good is already false. release() keeps the smart pointer from closing the file again.
    good = std::fclose(out.release()) == 0 && good;
    std::error_code ec;
    // Only a completely written and closed file takes the output's name. If that rename fails, the
    // partial file is removed like one from a failed write.
    if (good) fs::rename(temporary, output, ec);
    if (!good || ec) {
        fs::remove(temporary, ec);
        throw ToolError(output.string() + ": write error (disk full?)");
    }
    return headers.figures;
}
