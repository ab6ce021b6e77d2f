/*
 * Turns the nested tables of a resource section into a flat list of resources, and builds such
 * tables anew from a list. Reading is a depth-first walk from the table at offset 0: one shared
 * path is filled in on the way down and copied into the list at each leaf. Building needs the list
 * sorted first, because the layout groups neighbours and does not search for equal names further
 * back. The layout works from names and sizes alone; it returns the tables and the offset at which
 * each resource's data belongs.
 */
#include "pe_resources.h"

#include <algorithm>

#include "pe_fields.h"

namespace {

// The resource tree: directory tables of 16 bytes with 8-byte entries, data entries of 16.
constexpr size_t kResourceTableSize = 16, kResourceEntrySize = 8, kResourceDataEntrySize = 16;
// The same bit in two different fields of an entry: in the first it marks the offset of a string,
// in the second the offset of another table. The remaining 31 bits count from the start of the
// section, unlike the address in a data entry, which counts from the image base.
constexpr uint32_t kSubdirectoryBit = 0x80000000u, kStringNameBit = 0x80000000u;
constexpr size_t kResourceDataAlignment = 8;

// Strings compare by UTF-16 code unit with no case folding, so the order is right for lookups only
// while names are stored upper case. Identifiers compare as numbers.
bool NameLess(const ResourceName& a, const ResourceName& b) {
    if (a.isId != b.isId) return !a.isId;  // string names first
    return a.isId ? a.id < b.id : a.text < b.text;
}

bool SameName(const ResourceName& a, const ResourceName& b) {
    return a.isId == b.isId && (a.isId ? a.id == b.id : a.text == b.text);
}

// Decodes the first field of a directory entry. Without the high bit the field is the identifier
// itself; with it, the rest is the offset of a 16-bit length followed by that many UTF-16 units,
// with no terminator. For example, 0x80000058 leads to a length at offset 0x58.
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
void ReadDirectory(ByteSpan section, uint32_t sectionRva, uint32_t offset, int level, Resource& path,
                   std::vector<Resource>& found, const std::string& shown) {
    // `path` is shared by the whole walk: a level overwrites its own field and leaves those above
    // alone, so a leaf finds the type and name it was reached through.
    ByteReader reader;
    ByteSpan skipped;
    uint16_t named = 0, ids = 0;
    if (!ReaderAt(section, offset, &reader) || !ReadSpan(&reader, 12, &skipped) || !ReadU16(&reader, &named) ||
        !ReadU16(&reader, &ids))
        Fail(shown, "a resource directory lies outside the resource section");
    // String and identifier entries are read in one run, since the name field itself tells which
    // kind it is. The sum can pass 65535, hence the wider counter.
    for (uint32_t i = 0; i < uint32_t{named} + ids; ++i) {
        uint32_t nameField = 0, target = 0;
        if (!ReadU32(&reader, &nameField) || !ReadU32(&reader, &target))
            Fail(shown, "a resource directory runs past the resource section");
        const bool subdirectory = (target & kSubdirectoryBit) != 0;
        // Levels 0 and 1 must lead to tables and level 2 to data. This also bounds the recursion:
        // a table that points back to itself ends in this failure at level 2.
        if (subdirectory != (level < 2)) Fail(shown, "the resource tree is not three levels deep");
        if (level == 0) path.type = ReadName(section, nameField, shown);
        if (level == 1) path.name = ReadName(section, nameField, shown);
        if (subdirectory) {
            ReadDirectory(section, sectionRva, target & ~kSubdirectoryBit, level + 1, path, found, shown);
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
        // The order of the tests matters: the subtraction is unsigned and would wrap for an
        // address below the section. With the section at 0x5000, an address of 0x5120 is read at
        // offset 0x120.
        if (rva < sectionRva || !ReaderAt(section, rva - sectionRva, &data) || !ReadSpan(&data, size, &bytes))
            Fail(shown, "a resource's data lies outside the resource section");
        path.bytes.assign(bytes.data, bytes.data + bytes.size);
        path.size = bytes.size;
        found.push_back(path);
    }
}

}  // namespace

std::vector<Resource> ReadResourceTree(ByteSpan section, uint32_t sectionRva, const std::string& shown) {
    std::vector<Resource> found;
    Resource path;
    ReadDirectory(section, sectionRva, 0, 0, path, found, shown);
    return found;
}

// Resources equal in type, name and language keep the order they were given in, and none is
// removed.
void SortResources(std::vector<Resource>& resources) {
    std::stable_sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
        if (!SameName(a.type, b.type)) return NameLess(a.type, b.type);
        if (!SameName(a.name, b.name)) return NameLess(a.name, b.name);
        return a.language < b.language;
    });
}

// Works in two passes: the first fixes where each table goes, the second fills them in, since a
// parent's entries hold the offsets of its children. With one type, name and language, all
// identifiers, the root is at 0, the type's table at 24, the name's at 48 and the data entry at
// 72, and the head ends at 88.
ResourceLayout LayOutResources(const std::vector<Resource>& resources, uint32_t sectionRva) {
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
        // A new group starts whenever the type differs from the previous resource's, so unsorted
        // input would give one type several entries. The groups point into `resources`, which must
        // stay unchanged meanwhile.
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
    // The new bytes are zero, so table fields not written below stay zero, as do the fourth field
    // of a data entry and the string count of a language table.
    layout.head.resize(cursor);
    // Appends a string name behind the data entries and returns its entry field; an identifier
    // takes no room. This may reallocate `head`, so positions in it are kept as offsets, not
    // pointers. A name used in several places is stored once for each.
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
    // Runs on across types, because `nameTables` is one flat list in the order the groups were
    // walked above.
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
    // Taken after the names are appended, as they lengthen the head: in the example above, a type
    // named by a two-letter string adds 6 bytes, so the head ends at 94 and the data starts at 96.
    uint64_t data = Align(layout.head.size(), kResourceDataAlignment);
    for (size_t i = 0; i < resources.size(); ++i) {
        layout.dataOffsets.push_back(data);
        const size_t entry = dataEntries + kResourceDataEntrySize * i;
        // The sum is made in 64 bits, so an address past 4 GiB reaches the check whole and is not
        // wrapped first.
        PutU32(layout.head, entry, Checked32(sectionRva + data, "the updater's resources"));
        PutU32(layout.head, entry + 4, Checked32(resources[i].size, "a resource"));
        PutU32(layout.head, entry + 8, resources[i].codePage);
        data = Align(data + resources[i].size, kResourceDataAlignment);
    }
    // Ends with the last resource's own bytes, without the padding that would follow them. An
    // empty list leaves just the 16-byte root table.
    layout.size = resources.empty() ? layout.head.size() : layout.dataOffsets.back() + resources.back().size;
    return layout;
}
