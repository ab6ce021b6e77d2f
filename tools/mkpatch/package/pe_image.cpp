#include "pe_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "byte_reader.h"
#include "tool_error.h"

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
constexpr size_t kDirectoryResource = 2, kDirectorySecurity = 4, kDirectoryRelocations = 5;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSecVirtualSize = 8, kSecVirtualAddress = 12, kSecRawSize = 16, kSecRawPointer = 20;
constexpr size_t kSecCharacteristics = 36;
// GNU ld marks .rsrc writable. Windows charges the commit of every writable page of an
// image when it maps it (each may become a private copy), so a writable section of records
// would need as much page file as the records are large; nothing writes to resources, and
// a read-only section is backed by the file alone (as Microsoft's linker makes it).
constexpr uint32_t kSectionWritable = 0x80000000u;

// The resource tree: directory tables of 16 bytes with 8-byte entries, data entries of 16.
constexpr size_t kResourceTableSize = 16, kResourceEntrySize = 8, kResourceDataEntrySize = 16;
constexpr uint32_t kSubdirectoryBit = 0x80000000u, kStringNameBit = 0x80000000u;
constexpr size_t kResourceDataAlignment = 8;

[[noreturn]] void Fail(const std::string& shown, const std::string& what) { throw ToolError(shown + ": " + what); }

uint64_t Align(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// A bounded reader at `offset` of `bytes`; false when the offset lies past them.
bool ReaderAt(ByteSpan bytes, size_t offset, ByteReader* reader) {
    if (offset > bytes.size) return false;
    *reader = MakeByteReader(ByteSpan{bytes.data + offset, bytes.size - offset});
    return true;
}

uint32_t U32At(ByteSpan bytes, size_t offset, const std::string& shown) {
    ByteReader reader;
    uint32_t value;
    if (!ReaderAt(bytes, offset, &reader) || !ReadU32(&reader, &value)) Fail(shown, "the image is cut short");
    return value;
}

uint16_t U16At(ByteSpan bytes, size_t offset, const std::string& shown) {
    ByteReader reader;
    uint16_t value;
    if (!ReaderAt(bytes, offset, &reader) || !ReadU16(&reader, &value)) Fail(shown, "the image is cut short");
    return value;
}

void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Checked32(uint64_t value, const std::string& what) {
    if (value > UINT32_MAX) throw ToolError(what + " would pass 4 GiB, more than a 32-bit image can hold");
    return static_cast<uint32_t>(value);
}

// The image checksum as Windows computes it (CheckSumMappedFile): the file's 16-bit
// little-endian words added with the carry folded back, the checksum field as 0, plus the
// file's length. Bytes come in pieces of any length.
class PeChecksum {
public:
    void Add(const uint8_t* data, size_t size) {
        length_ += size;
        size_t i = 0;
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
    uint32_t Finish() {
        if (odd_) Word(low_);
        odd_ = false;
        sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
        return static_cast<uint32_t>(sum_ + length_);
    }

private:
    void Word(uint32_t word) {
        sum_ += word;
        sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    }
    uint64_t sum_ = 0;
    uint64_t length_ = 0;
    uint8_t low_ = 0;
    bool odd_ = false;
};

bool NameLess(const ResourceName& a, const ResourceName& b) {
    if (a.isId != b.isId) return !a.isId;  // string names first
    return a.isId ? a.id < b.id : a.text < b.text;
}

bool SameName(const ResourceName& a, const ResourceName& b) {
    return a.isId == b.isId && (a.isId ? a.id == b.id : a.text == b.text);
}

ResourceName ReadName(ByteSpan section, uint32_t field, const std::string& shown) {
    ResourceName name;
    if (!(field & kStringNameBit)) {
        if (field > 0xFFFF) Fail(shown, "a resource identifier is larger than 16 bits");
        name.id = static_cast<uint16_t>(field);
        return name;
    }
    name.isId = false;
    ByteReader reader;
    uint16_t length = 0;
    if (!ReaderAt(section, field & ~kStringNameBit, &reader) || !ReadU16(&reader, &length))
        Fail(shown, "a resource name lies outside the resource section");
    for (uint16_t i = 0; i < length; ++i) {
        uint16_t unit;
        if (!ReadU16(&reader, &unit)) Fail(shown, "a resource name runs past the resource section");
        name.text += static_cast<char16_t>(unit);
    }
    return name;
}

// One directory of the tree at `offset` of the section; level 0 holds types, 1 names, 2
// languages, whose entries lead to the data.
void ReadDirectory(const PeImage& image, ByteSpan section, uint32_t offset, int level, Resource& path,
                   std::vector<Resource>& found, const std::string& shown) {
    ByteReader reader;
    ByteSpan skipped;
    uint16_t named = 0, ids = 0;
    if (!ReaderAt(section, offset, &reader) || !ReadSpan(&reader, 12, &skipped) || !ReadU16(&reader, &named) ||
        !ReadU16(&reader, &ids))
        Fail(shown, "a resource directory lies outside the resource section");
    const PeSection& rsrc = image.sections[image.resourceSection];
    for (uint32_t i = 0; i < uint32_t{named} + ids; ++i) {
        uint32_t nameField = 0, target = 0;
        if (!ReadU32(&reader, &nameField) || !ReadU32(&reader, &target))
            Fail(shown, "a resource directory runs past the resource section");
        const bool subdirectory = (target & kSubdirectoryBit) != 0;
        if (subdirectory != (level < 2)) Fail(shown, "the resource tree is not three levels deep");
        if (level == 0) path.type = ReadName(section, nameField, shown);
        if (level == 1) path.name = ReadName(section, nameField, shown);
        if (subdirectory) {
            ReadDirectory(image, section, target & ~kSubdirectoryBit, level + 1, path, found, shown);
            continue;
        }
        if (nameField > 0xFFFF) Fail(shown, "a resource language is not an identifier");
        path.language = static_cast<uint16_t>(nameField);
        ByteReader entry;
        uint32_t rva = 0, size = 0;
        if (!ReaderAt(section, target, &entry) || !ReadU32(&entry, &rva) || !ReadU32(&entry, &size) ||
            !ReadU32(&entry, &path.codePage))
            Fail(shown, "a resource data entry lies outside the resource section");
        ByteReader data;
        ByteSpan bytes;
        if (rva < rsrc.virtualAddress || !ReaderAt(section, rva - rsrc.virtualAddress, &data) ||
            !ReadSpan(&data, size, &bytes))
            Fail(shown, "a resource's data lies outside the resource section");
        path.bytes.assign(bytes.data, bytes.data + bytes.size);
        path.size = bytes.size;
        found.push_back(path);
    }
}

// The resource section as written: its tables, names and data entries first, then each
// resource's data at its offset.
struct ResourceLayout {
    std::vector<uint8_t> head;          // tables, data entries and names
    std::vector<uint64_t> dataOffsets;  // of each resource, in order
    uint64_t size = 0;                  // the section's contents
};

// `resources` sorted; the data entries hold RVAs, so the layout needs the section's.
ResourceLayout LayOut(const std::vector<Resource>& resources, uint32_t sectionRva) {
    struct NameGroup {
        const ResourceName* name;
        std::vector<size_t> resources;
    };
    struct TypeGroup {
        const ResourceName* type;
        std::vector<NameGroup> names;
    };
    std::vector<TypeGroup> types;
    for (size_t i = 0; i < resources.size(); ++i) {
        if (types.empty() || !SameName(*types.back().type, resources[i].type))
            types.push_back({&resources[i].type, {}});
        auto& names = types.back().names;
        if (names.empty() || !SameName(*names.back().name, resources[i].name))
            names.push_back({&resources[i].name, {}});
        names.back().resources.push_back(i);
    }
    // Offsets: the root, the type tables, the name tables, the data entries, the names.
    size_t cursor = kResourceTableSize + kResourceEntrySize * types.size();
    std::vector<size_t> typeTables, nameTables;
    for (const TypeGroup& type : types) {
        typeTables.push_back(cursor);
        cursor += kResourceTableSize + kResourceEntrySize * type.names.size();
    }
    for (const TypeGroup& type : types)
        for (const NameGroup& name : type.names) {
            nameTables.push_back(cursor);
            cursor += kResourceTableSize + kResourceEntrySize * name.resources.size();
        }
    const size_t dataEntries = cursor;
    cursor += kResourceDataEntrySize * resources.size();
    ResourceLayout layout;
    layout.head.resize(cursor);
    auto addString = [&](const ResourceName& name) -> uint32_t {
        if (name.isId) return name.id;
        const size_t at = layout.head.size();
        layout.head.resize(at + 2 + 2 * name.text.size());
        PutU16(layout.head, at, static_cast<uint16_t>(name.text.size()));
        for (size_t i = 0; i < name.text.size(); ++i) PutU16(layout.head, at + 2 + 2 * i, name.text[i]);
        return kStringNameBit | static_cast<uint32_t>(at);
    };
    auto table = [&](size_t at, const std::vector<const ResourceName*>& names) {
        size_t named = 0;
        for (const ResourceName* name : names) named += name->isId ? 0 : 1;
        PutU16(layout.head, at + 12, static_cast<uint16_t>(named));
        PutU16(layout.head, at + 14, static_cast<uint16_t>(names.size() - named));
    };
    std::vector<const ResourceName*> typeNames;
    for (const TypeGroup& type : types) typeNames.push_back(type.type);
    table(0, typeNames);
    size_t nameTable = 0;
    for (size_t t = 0; t < types.size(); ++t) {
        const size_t entry = kResourceTableSize + kResourceEntrySize * t;
        PutU32(layout.head, entry, addString(*types[t].type));
        PutU32(layout.head, entry + 4, kSubdirectoryBit | static_cast<uint32_t>(typeTables[t]));
        std::vector<const ResourceName*> names;
        for (const NameGroup& name : types[t].names) names.push_back(name.name);
        table(typeTables[t], names);
        for (size_t n = 0; n < types[t].names.size(); ++n, ++nameTable) {
            const size_t at = typeTables[t] + kResourceTableSize + kResourceEntrySize * n;
            PutU32(layout.head, at, addString(*types[t].names[n].name));
            PutU32(layout.head, at + 4, kSubdirectoryBit | static_cast<uint32_t>(nameTables[nameTable]));
            const std::vector<size_t>& languages = types[t].names[n].resources;
            PutU16(layout.head, nameTables[nameTable] + 14, static_cast<uint16_t>(languages.size()));
            for (size_t l = 0; l < languages.size(); ++l) {
                const size_t leaf = nameTables[nameTable] + kResourceTableSize + kResourceEntrySize * l;
                PutU32(layout.head, leaf, resources[languages[l]].language);
                PutU32(layout.head, leaf + 4,
                       static_cast<uint32_t>(dataEntries + kResourceDataEntrySize * languages[l]));
            }
        }
    }
    uint64_t data = Align(layout.head.size(), kResourceDataAlignment);
    for (size_t i = 0; i < resources.size(); ++i) {
        layout.dataOffsets.push_back(data);
        const size_t entry = dataEntries + kResourceDataEntrySize * i;
        PutU32(layout.head, entry, Checked32(sectionRva + data, "the updater's resources"));
        PutU32(layout.head, entry + 4, Checked32(resources[i].size, "a resource"));
        PutU32(layout.head, entry + 8, resources[i].codePage);
        data = Align(data + resources[i].size, kResourceDataAlignment);
    }
    layout.size = resources.empty() ? layout.head.size() : layout.dataOffsets.back() + resources.back().size;
    return layout;
}

void SortResources(std::vector<Resource>& resources) {
    std::stable_sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
        if (!SameName(a.type, b.type)) return NameLess(a.type, b.type);
        if (!SameName(a.name, b.name)) return NameLess(a.name, b.name);
        return a.language < b.language;
    });
}

// The headers and section table of the image with a resource section of `size` bytes.
struct NewHeaders {
    std::vector<uint8_t> bytes;  // the file up to the resource section's data
    uint32_t resourceRawSize;
    uint32_t relocationsPointer;  // in the file
    ImageFigures figures;
};

NewHeaders Headers(const PeImage& image, uint64_t resourceSize) {
    const PeSection& rsrc = image.sections[image.resourceSection];
    NewHeaders out;
    out.bytes.assign(image.bytes.begin(), image.bytes.begin() + rsrc.rawPointer);
    out.resourceRawSize = Checked32(Align(resourceSize, image.fileAlignment), "the updater's resources");
    const size_t rsrcHeader = image.sectionTable + kSectionHeaderSize * image.resourceSection;
    PutU32(out.bytes, rsrcHeader + kSecVirtualSize, Checked32(resourceSize, "the updater's resources"));
    PutU32(out.bytes, rsrcHeader + kSecRawSize, out.resourceRawSize);
    PutU32(out.bytes, rsrcHeader + kSecCharacteristics,
           U32At(SpanOf(image.bytes), rsrcHeader + kSecCharacteristics, "") & ~kSectionWritable);
    uint64_t end = rsrc.virtualAddress + resourceSize;
    uint64_t fileSize = uint64_t{rsrc.rawPointer} + out.resourceRawSize;
    out.relocationsPointer = Checked32(fileSize, "the updater");
    if (image.hasRelocations) {
        const PeSection& reloc = image.sections[image.resourceSection + 1];
        const size_t relocHeader = rsrcHeader + kSectionHeaderSize;
        const uint32_t address = Checked32(Align(end, image.sectionAlignment), "the updater");
        PutU32(out.bytes, relocHeader + kSecVirtualAddress, address);
        PutU32(out.bytes, relocHeader + kSecRawPointer, out.relocationsPointer);
        PutU32(out.bytes, image.optionalHeader + kOptDirectories + 8 * kDirectoryRelocations, address);
        end = uint64_t{address} + reloc.virtualSize;
        fileSize += reloc.rawSize;
    }
    const uint32_t initialized = U32At(SpanOf(image.bytes), image.optionalHeader + kOptSizeOfInitializedData, "");
    PutU32(out.bytes, image.optionalHeader + kOptSizeOfInitializedData,
           Checked32(uint64_t{initialized} - rsrc.rawSize + out.resourceRawSize, "the updater's data"));
    out.figures.imageSize = Align(end, image.sectionAlignment);
    PutU32(out.bytes, image.optionalHeader + kOptSizeOfImage, Checked32(out.figures.imageSize, "the updater's image"));
    PutU32(out.bytes, image.optionalHeader + kOptDirectories + 8 * kDirectoryResource + 4,
           Checked32(resourceSize, "the updater's resources"));
    PutU32(out.bytes, image.optionalHeader + kOptCheckSum, 0);
    out.figures.fileSize = fileSize;
    return out;
}

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

}  // namespace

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
    image.sectionTable = image.optionalHeader + U16At(file, pe + kCoffOptionalSize, shown);
    if (U16At(file, image.optionalHeader, shown) != kMagicPe32) Fail(shown, "not a 32-bit (PE32) image");
    image.sectionAlignment = U32At(file, image.optionalHeader + kOptSectionAlignment, shown);
    image.fileAlignment = U32At(file, image.optionalHeader + kOptFileAlignment, shown);
    if (image.sectionAlignment == 0 || image.fileAlignment == 0) Fail(shown, "an alignment of 0");
    const uint32_t directories = U32At(file, image.optionalHeader + kOptDirectoryCount, shown);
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
        section.name.assign(reinterpret_cast<const char*>(name.data),
                            strnlen(reinterpret_cast<const char*>(name.data), 8));
        section.virtualSize = U32At(file, at + kSecVirtualSize, shown);
        section.virtualAddress = U32At(file, at + kSecVirtualAddress, shown);
        section.rawSize = U32At(file, at + kSecRawSize, shown);
        section.rawPointer = U32At(file, at + kSecRawPointer, shown);
        if (section.rawSize > 0 &&
            (section.rawPointer > image.bytes.size() || section.rawSize > image.bytes.size() - section.rawPointer))
            Fail(shown, "section " + section.name + " lies past the end of the file");
        if (!image.sections.empty() && section.virtualAddress <= image.sections.back().virtualAddress)
            Fail(shown, "the sections are not in address order");
        image.sections.push_back(section);
    }
    const auto [resourceRva, resourceSize] = directory(kDirectoryResource);
    auto rsrc = std::find_if(image.sections.begin(), image.sections.end(),
                             [&](const PeSection& s) { return s.virtualAddress == resourceRva; });
    if (resourceSize == 0 || rsrc == image.sections.end()) Fail(shown, "the program has no resource section");
    image.resourceSection = static_cast<size_t>(rsrc - image.sections.begin());
    const size_t after = image.sections.size() - image.resourceSection - 1;
    const auto relocations = directory(kDirectoryRelocations);
    image.hasRelocations = after == 1 && image.sections.back().virtualAddress == relocations.first;
    if (after > 1 || (after == 1 && !image.hasRelocations))
        Fail(shown, "sections other than .reloc follow the resource section");
    for (uint32_t index = 0; index < directories && index < 16; ++index) {
        const auto [rva, size] = directory(index);
        if (size == 0 || index == kDirectoryResource || index == kDirectoryRelocations) continue;
        if (uint64_t{rva} + size > rsrc->virtualAddress)
            Fail(shown, "data directory " + std::to_string(index) + " points past the start of the resource section");
    }
    const PeSection& last = image.sections.back();
    if (uint64_t{last.rawPointer} + last.rawSize != image.bytes.size())
        Fail(shown, "bytes follow the last section (a signature or an appended file)");
    if (rsrc->rawPointer == 0 || resourceSize > rsrc->rawSize) Fail(shown, "the resource section is not in the file");
    return image;
}

std::vector<Resource> ReadResources(const PeImage& image, const std::string& shown) {
    const PeSection& rsrc = image.sections[image.resourceSection];
    const ByteSpan section{image.bytes.data() + rsrc.rawPointer, std::min(rsrc.rawSize, rsrc.virtualSize)};
    std::vector<Resource> found;
    Resource path;
    ReadDirectory(image, section, 0, 0, path, found, shown);
    return found;
}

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
    const ResourceLayout layout = LayOut(sorted, image.sections[image.resourceSection].virtualAddress);
    return Headers(image, layout.size).figures;
}

ImageFigures WriteImage(const PeImage& image, std::vector<Resource> resources, const fs::path& output,
                        const std::function<void(uint64_t done, uint64_t total)>& progress) {
    SortResources(resources);
    const PeSection& rsrc = image.sections[image.resourceSection];
    const ResourceLayout layout = LayOut(resources, rsrc.virtualAddress);
    NewHeaders headers = Headers(image, layout.size);

    fs::path temporary = output;
    temporary += ".partial";
    File out(std::fopen(temporary.c_str(), "wb"), std::fclose);
    if (!out) Fail(output.string(), std::strerror(errno));
    PeChecksum checksum;
    uint64_t written = 0;
    bool good = true;
    auto write = [&](const uint8_t* data, size_t size) {
        checksum.Add(data, size);
        good = good && std::fwrite(data, 1, size, out.get()) == size;
        written += size;
    };
    const std::vector<uint8_t> zeros(4096, 0);
    auto padTo = [&](uint64_t offset) {
        while (written < offset)
            write(zeros.data(), static_cast<size_t>(std::min<uint64_t>(zeros.size(), offset - written)));
    };
    auto fail = [&](const std::string& what) {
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
        if (resource.file.empty()) {
            write(resource.bytes.data(), resource.bytes.size());
            continue;
        }
        File in(std::fopen(resource.file.c_str(), "rb"), std::fclose);
        if (!in) fail(resource.file.string() + ": " + std::strerror(errno));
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
    padTo(start + headers.resourceRawSize);
    if (image.hasRelocations) {
        const PeSection& reloc = image.sections[image.resourceSection + 1];
        write(image.bytes.data() + reloc.rawPointer, reloc.rawSize);
    }
    uint8_t field[4];
    const uint32_t sum = checksum.Finish();
    for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(sum >> (8 * i));
    good = good && written == headers.figures.fileSize &&
           std::fseek(out.get(), static_cast<long>(image.optionalHeader + kOptCheckSum), SEEK_SET) == 0 &&
           std::fwrite(field, 1, sizeof field, out.get()) == sizeof field;
    good = good && std::fflush(out.get()) == 0 && !std::ferror(out.get());
    good = std::fclose(out.release()) == 0 && good;
    std::error_code ec;
    if (good) fs::rename(temporary, output, ec);
    if (!good || ec) {
        fs::remove(temporary, ec);
        throw ToolError(output.string() + ": write error (disk full?)");
    }
    return headers.figures;
}
