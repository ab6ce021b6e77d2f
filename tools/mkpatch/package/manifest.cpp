/*
 * Turns a TOML manifest into a Manifest whose names are checked and whose identifiers are filled
 * in, or stops with a ToolError at the first fault. LoadManifest drives it: it parses the text,
 * lets one reading function per table fill the shared Manifest, then completes it from the
 * installed and updated trees. The trees must be read before the target, which may be found in
 * them. The checks for clashes, the numbering and the path lengths come last, because they need
 * the full list of files and folders. ManifestReader supplies typed access to the tables and the
 * line for each message.
 */
#include "manifest.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string_view>
#include <toml++/toml.h>

#include "delta.h"
#include "file_io.h"
#include "file_replacement.h"
#include "installation.h"
#include "package.h"
#include "progress_line.h"
#include "record_format.h"
#include "text_encoding.h"
#include "tool_error.h"
#include "tree_difference.h"
#include "windows_names.h"

namespace fs = std::filesystem;

namespace {

// Where the manifest is, for messages of the form "package.toml:12: what".
class ManifestReader {
public:
    explicit ManifestReader(const fs::path& path) : path_(path) {}

    // A line of 0 means that no place in the text is known, and the message then names the
    // manifest alone.
    [[noreturn]] void Fail(int line, const std::string& what) const {
        throw ToolError(path_.string() + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what);
    }
    [[noreturn]] void Fail(const toml::node& at, const std::string& what) const { Fail(LineOf(at), what); }

    static int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

    // Refusing a key it does not know turns a misspelt optional key into an error; otherwise the
    // key would be ignored and its default used. Keys are compared exactly, so case counts.
    void CheckKeys(const toml::table& table, std::initializer_list<std::string_view> allowed,
                   const std::string& where) const {
        for (auto&& [key, value] : table) {
            bool known = false;
            for (std::string_view name : allowed) known = known || key.str() == name;
            if (!known) Fail(value, "unknown key '" + std::string(key.str()) + "' in " + where);
        }
    }

    // A missing table gives null, while a key of another type is an error. The pointer leads into
    // the parsed document, so it is good only as long as the root table lives.
    const toml::table* OptionalTable(const toml::table& parent, std::string_view key) const {
        const toml::node* node = parent.get(key);
        if (!node) return nullptr;
        if (!node->is_table()) Fail(*node, "'" + std::string(key) + "' must be a table ([" + std::string(key) + "])");
        return node->as_table();
    }

    const toml::table& RequiredTable(const toml::table& parent, std::string_view key) const {
        const toml::table* table = OptionalTable(parent, key);
        // A table that is missing has no line to point at, hence 0.
        if (!table) Fail(0, "the manifest has no [" + std::string(key) + "] table");
        return *table;
    }

    // Absent and empty are different results: an absent key gives nothing, an empty text gives an
    // empty string. Callers for which an empty text makes no sense test for it themselves.
    std::optional<std::string> OptionalString(const toml::table& table, std::string_view key,
                                              const std::string& where) const {
        const toml::node* node = table.get(key);
        if (!node) return std::nullopt;
        if (!node->is_string()) Fail(*node, where + ": '" + std::string(key) + "' must be a string");
        return node->as_string()->get();
    }

    std::string RequiredString(const toml::table& table, std::string_view key, const std::string& where) const {
        std::optional<std::string> value = OptionalString(table, key, where);
        // The key has no node of its own, so the message points at the table that should hold it.
        if (!value) Fail(table, where + " has no '" + std::string(key) + "'");
        return *value;
    }

    // Identifiers start at 1, which leaves 0 free for a file that was given none; ReadFileEntry
    // stores it and AssignIdentifiers later replaces it.
    std::optional<uint32_t> OptionalId(const toml::table& table, std::string_view key, const std::string& where) const {
        const toml::node* node = table.get(key);
        if (!node) return std::nullopt;
        if (!node->is_integer()) Fail(*node, where + ": '" + std::string(key) + "' must be an integer");
        const int64_t value = node->as_integer()->get();
        // The range is tested on the 64-bit value, before the cast: 4294967297 cut to 32 bits
        // would become 1 and pass for a good identifier.
        if (value < 1 || value > kMaxRecordId)
            Fail(*node,
                 where + ": identifier " + std::to_string(value) + " is outside 1 to " + std::to_string(kMaxRecordId));
        return static_cast<uint32_t>(value);
    }

    uint32_t RequiredId(const toml::table& table, std::string_view key, const std::string& where) const {
        std::optional<uint32_t> value = OptionalId(table, key, where);
        if (!value) Fail(table, where + " has no '" + std::string(key) + "'");
        return *value;
    }

private:
    fs::path path_;
};

// The line of `key` in `table`, or the table's own when it has no such key.
int LineOfKey(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    return ManifestReader::LineOf(node ? *node : static_cast<const toml::node&>(table));
}

// The line of the first byte that is not part of UTF-8 text, or 0 when all of it is. A
// manifest saved in Windows-1251 fails here at its first Cyrillic letter.
int FirstLineNotUtf8(const std::vector<uint8_t>& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    int line = 1;
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text.substr(i));
        // A length of 0 means that no valid sequence starts here. Otherwise the step below moves
        // past the whole character, so the next look never begins in the middle of one.
        if (length == 0) return line;
        if (text[i] == '\n') ++line;
        i += length;
    }
    return 0;
}

// A syntax error in the publisher's terms where toml++'s words would puzzle: a quote left
// open (the text runs into the line's end) and a Windows path in double quotes (whose '\'
// starts an escape sequence); other errors as toml++ words them.
std::string SyntaxError(const toml::parse_error& error, const std::vector<uint8_t>& bytes) {
    const std::string description(error.description());
    const size_t wanted = error.source().begin.line;
    std::string line;
    size_t number = 1;
    for (uint8_t byte : bytes) {
        if (byte == '\n' && ++number > wanted) break;
        if (number == wanted && byte != '\n' && byte != '\r') line += static_cast<char>(byte);
    }
    // Tells a line that really holds a control character from one where the parser only ran into
    // the line's end. The '\r' of a Windows line end was left out above, so it does not count
    // here; a tab is allowed.
    const bool controlInLine =
        std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
    if (description.find("control characters") != std::string::npos && !controlInLine)
        return "a quote is not closed on this line: a text in \"...\" or '...' ends on the line where it starts";
    if (description.find("unknown escape sequence") != std::string::npos)
        return "in a text in double quotes a '\\' starts an escape sequence (" +
               description.substr(description.find("'")) +
               " is none): write a Windows path in single quotes ('DB\\maps') or with '/' (\"DB/maps\")";
    return description;
}

// Checks a destination file name given in UTF-8 and gives it back in Windows-1251.
std::string FileNameFor(const ManifestReader& reader, int line, const std::string& utf8, const std::string& where) {
    std::string name;
    // RecordNameProblem does both jobs: it returns the complaint, empty when there is none, and
    // fills in the converted name.
    const std::string problem = RecordNameProblem(utf8, &name);
    if (!problem.empty()) reader.Fail(line, where + ": " + problem);
    return name;
}

// Checks a destination directory relative to the game directory ("", "DB", "DB\\monarchs";
// '/' is taken for '\\') and gives it back in Windows-1251, its parts joined by '\\'.
std::string DirectoryFor(const ManifestReader& reader, int line, const std::string& utf8, const std::string& where) {
    const std::optional<std::string> text = Utf8ToCp1251(utf8);
    const std::string shown = where + ": destination '" + utf8 + "'";
    if (!text) reader.Fail(line, shown + " cannot be written in Windows-1251");
    // An empty destination is the game directory itself, and needs none of the checks below.
    if (text->empty()) return "";
    if (text->front() == '\\' || text->front() == '/')
        reader.Fail(line, shown + " is absolute; it must lie inside the game directory");
    if (text->find(':') != std::string::npos)
        reader.Fail(line, shown + " names a drive; it must lie inside the game directory");
    // The limit is held against the Windows-1251 text, where a Cyrillic letter is one byte, not
    // against the longer UTF-8 form.
    if (text->size() > kMaxDirectoryLength)
        reader.Fail(line, shown + " is longer than " + std::to_string(kMaxDirectoryLength) + " bytes");
    std::string joined;
    uint32_t parts = 0;
    size_t start = 0;
    // Takes one part per round. "DB/maps" gives "DB" from 0 to 2, then "maps" from 3 to the end,
    // joined as DB\maps. A doubled or trailing separator, as in "DB/", leaves an empty part and is
    // refused.
    for (;;) {
        const size_t end = text->find_first_of("\\/", start);
        const std::string part = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty()) reader.Fail(line, shown + " has an empty part");
        if (part == "." || part == "..")
            reader.Fail(line, shown + " has a '" + part + "' part; it must lie inside the game directory");
        const std::string problem = WindowsNameProblem(part);
        if (!problem.empty()) reader.Fail(line, shown + ": part '" + Cp1251ToUtf8(part) + "' " + problem);
        // Only the first part is compared, since the backup directory lies directly in the game
        // directory; a deeper folder may bear the same name. Folding the case catches other
        // spellings of it.
        if (parts == 0 && FoldCase(part) == FoldCase(kBackupDirectory))
            reader.Fail(line, shown + " is the updater's backup directory");
        joined += (parts == 0 ? "" : "\\") + part;
        ++parts;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return joined;
}

// An absolute path ignores the base. The tidying of "." and ".." works on the text alone, without
// looking at the disk, so the result need not exist.
fs::path Resolve(const fs::path& base, const std::string& utf8) {
    const fs::path path(utf8);
    return (path.is_absolute() ? path : base / path).lexically_normal();
}

// A path on this machine, given in the manifest. A '\\' in it is a Windows habit: on this
// machine it would be part of a file name.
fs::path SourcePath(const ManifestReader& reader, int line, const fs::path& base, const std::string& utf8,
                    const std::string& what) {
    if (utf8.find('\\') != std::string::npos)
        reader.Fail(line, what + " '" + utf8 + "' has a '\\'; write the path with '/'");
    return Resolve(base, utf8);
}

// Serves both [readme] and [[file]]. Without hasDirectory the table may not name a directory, so
// the file goes into the game directory itself, but it may have lf_only, which is accepted here
// and read by LoadManifest.
ManifestFile ReadFileEntry(const ManifestReader& reader, const toml::table& table, const fs::path& base,
                           const std::string& where, bool hasDirectory) {
    if (hasDirectory)
        reader.CheckKeys(table, {"id", "directory", "source", "name"}, where);
    else
        reader.CheckKeys(table, {"id", "source", "name", "lf_only"}, where);
    ManifestFile file;
    file.line = ManifestReader::LineOf(table);
    // 0 marks an identifier to be assigned later; a manifest cannot give it, as OptionalId refuses
    // anything below 1.
    file.id = reader.OptionalId(table, "id", where).value_or(0);
    const std::string source = reader.RequiredString(table, "source", where);
    if (source.empty()) reader.Fail(table, where + ": 'source' is empty");
    file.source = SourcePath(reader, LineOfKey(table, "source"), base, source, where + ": source");
    // Once the identifier is known, later messages carry it, which helps to find the entry in a
    // long list.
    const std::string label = file.id ? where + " (id " + std::to_string(file.id) + ")" : where;
    // Without a name the file keeps that of its source: "docs/readme.txt" is installed as
    // readme.txt. Either way the name goes through the same check in FileNameFor.
    const std::string name = reader.OptionalString(table, "name", label).value_or(fs::path(source).filename().string());
    file.name = FileNameFor(reader, file.line, name, label);
    if (hasDirectory) {
        const std::string directory = reader.OptionalString(table, "directory", label).value_or("");
        file.directory = DirectoryFor(reader, file.line, directory, label);
    }
    return file;
}

// The fallback is returned as it is, when the table or the key is missing; the checks below are
// for labels the manifest gives. An empty label is an error, not a way to ask for the fallback.
std::string VersionLabel(const ManifestReader& reader, const toml::table* versions, std::string_view key,
                         const char* fallback) {
    if (!versions) return fallback;
    const std::optional<std::string> utf8 = reader.OptionalString(*versions, key, "[versions]");
    if (!utf8) return fallback;
    // OptionalString has just found the key, so get cannot return null here.
    const int line = ManifestReader::LineOf(*versions->get(key));
    const std::optional<std::string> label = Utf8ToCp1251(*utf8);
    if (!label) reader.Fail(line, "version label '" + *utf8 + "' cannot be written in Windows-1251");
    if (label->empty()) reader.Fail(line, "version label '" + std::string(key) + "' is empty");
    if (label->size() > kMaxVersionLabelLength)
        reader.Fail(
            line, "version label '" + *utf8 + "' is longer than " + std::to_string(kMaxVersionLabelLength) + " bytes");
    // The bytes must be taken as unsigned: where char is signed, the Cyrillic letters of
    // Windows-1251 are negative and would pass for control characters.
    for (unsigned char c : *label)
        if (c < 0x20) reader.Fail(line, "version label '" + std::string(key) + "' has a control character");
    return *label;
}

// [installation] ship_unchanged: paths in the updated tree whose unchanged files are
// written all the same, as given (UTF-8).
struct ShipUnchanged {
    // Not yet checked against the updated tree; ShippedPaths does that and folds their case.
    std::vector<std::string> paths;
    int line = 0;
};

// The installed game and what the update leaves of it, as whole trees.
ShipUnchanged ReadInstallation(const ManifestReader& reader, const toml::table& root, const fs::path& base,
                               Manifest& manifest) {
    // Returned empty when there is no [installation]; installedTree then stays unset, and
    // LoadManifest refuses the manifest.
    ShipUnchanged ship;
    const toml::table* installation = reader.OptionalTable(root, "installation");
    if (!installation) return ship;
    reader.CheckKeys(*installation, {"old", "new", "ship_unchanged"}, "[installation]");
    manifest.installationLine = ManifestReader::LineOf(*installation);
    const std::string oldTree = reader.RequiredString(*installation, "old", "[installation]");
    if (oldTree.empty()) reader.Fail(*installation, "[installation]: 'old' is empty");
    manifest.installedTree = SourcePath(reader, LineOfKey(*installation, "old"), base, oldTree, "[installation] old");
    std::error_code ec;
    // Tested here, while the line of the key is at hand, and before anything looks for the target
    // or other files in the tree.
    if (!fs::is_directory(*manifest.installedTree, ec))
        reader.Fail(LineOfKey(*installation, "old"),
                    "[installation] old: " + manifest.installedTree->string() + " is not a directory");
    // 'new' is optional: without it updatedTree stays unset, and the manifest must then list its
    // files itself.
    if (std::optional<std::string> newTree = reader.OptionalString(*installation, "new", "[installation]")) {
        if (newTree->empty()) reader.Fail(*installation, "[installation]: 'new' is empty");
        manifest.updatedTree =
            SourcePath(reader, LineOfKey(*installation, "new"), base, *newTree, "[installation] new");
        std::error_code ec;
        if (!fs::is_directory(*manifest.updatedTree, ec))
            reader.Fail(LineOfKey(*installation, "new"),
                        "[installation] new: " + manifest.updatedTree->string() + " is not a directory");
    }
    if (const toml::node* node = installation->get("ship_unchanged")) {
        ship.line = ManifestReader::LineOf(*node);
        // as_array gives null for a value of another type, so a single path written without
        // brackets is refused, not taken as a list of one.
        const toml::array* paths = node->as_array();
        if (!paths) reader.Fail(*node, "[installation]: 'ship_unchanged' must be a list of paths in the new tree");
        for (const toml::node& path : *paths) {
            if (!path.is_string() || path.as_string()->get().empty())
                reader.Fail(path, "[installation]: each path of 'ship_unchanged' must be a text that is not empty");
            // Kept as written and not resolved against the base, since these paths are relative to
            // the updated tree.
            ship.paths.push_back(path.as_string()->get());
        }
    }
    return ship;
}

// The target's old and new versions: given, or the target's name in the installation's trees.
void ReadTarget(const ManifestReader& reader, const toml::table& root, const fs::path& base, Manifest& manifest) {
    // Runs after ReadInstallation, because the trees found there stand in for an 'old' or 'new'
    // that the table leaves out.
    const toml::table& target = reader.RequiredTable(root, "target");
    reader.CheckKeys(target, {"name", "old", "new", "whole_id"}, "[target]");
    manifest.targetLine = ManifestReader::LineOf(target);
    const std::optional<std::string> oldPath = reader.OptionalString(target, "old", "[target]");
    const std::optional<std::string> newPath = reader.OptionalString(target, "new", "[target]");
    if ((oldPath && oldPath->empty()) || (newPath && newPath->empty()))
        reader.Fail(target, "[target]: 'old' and 'new' must not be empty");
    std::optional<std::string> name = reader.OptionalString(target, "name", "[target]");
    // The installed name can come from the file name of 'new', but not from 'old': with 'new' as
    // "build/game.exe" and no 'name', the target is game.exe.
    if (!name && newPath) name = fs::path(*newPath).filename().string();
    if (!name) reader.Fail(target, "[target] has no 'name' (nor 'new' to take it from)");
    manifest.targetName = FileNameFor(reader, manifest.targetLine, *name, "[target]");

    // Chooses where one version of the target lies: the path given, else the target's name in the
    // matching tree. With 'old' left out, the name game.exe and the installed tree /games/old, the
    // old version is /games/old/game.exe. With neither a path nor a tree it fails.
    auto version = [&](const std::optional<std::string>& given, const char* key,
                       const std::optional<fs::path>& tree) -> fs::path {
        if (given) return SourcePath(reader, LineOfKey(target, key), base, *given, std::string("[target] ") + key);
        if (!tree)
            reader.Fail(target,
                        std::string("[target] has no '") + key + "' (nor [installation] " + key + " to find it in)");
        // The name is joined in its UTF-8 form, as files are named on this machine; targetName
        // holds the Windows-1251 form for the updater.
        return *tree / *name;
    };
    manifest.oldTarget = version(oldPath, "old", manifest.installedTree);
    manifest.newTarget = version(newPath, "new", manifest.updatedTree);
    manifest.wholeId = reader.OptionalId(target, "whole_id", "[target]");
}

// Both keys are optional, each with its own default. Without the table the function leaves the
// manifest untouched, so its initial values stand.
void ReadDelta(const ManifestReader& reader, const toml::table& root, Manifest& manifest) {
    const toml::table* delta = reader.OptionalTable(root, "delta");
    if (!delta) return;
    reader.CheckKeys(*delta, {"literals_id", "moves_id"}, "[delta]");
    manifest.deltaLine = ManifestReader::LineOf(*delta);
    manifest.literalsId = reader.OptionalId(*delta, "literals_id", "[delta]").value_or(kDefaultLiteralsId);
    manifest.movesId = reader.OptionalId(*delta, "moves_id", "[delta]").value_or(kDefaultMovesId);
}

void ReadFiles(const ManifestReader& reader, const toml::table& root, const fs::path& base, Manifest& manifest) {
    const toml::node* node = root.get("file");
    // No 'file' key at all is allowed here; LoadManifest then demands an updated tree to take the
    // files from.
    if (!node) return;
    const toml::array* files = node->as_array();
    if (!files) reader.Fail(*node, "'file' must be an array of tables ([[file]])");
    size_t index = 0;
    for (const toml::node& entry : *files) {
        // Counted from 1, so that "[[file]] 1" in a message is the first table of the manifest.
        ++index;
        const std::string where = "[[file]] " + std::to_string(index);
        if (!entry.is_table()) reader.Fail(entry, where + " must be a table");
        manifest.files.push_back(ReadFileEntry(reader, *entry.as_table(), base, where, true));
    }
}

// Refuses an identifier or a destination that two entries share. Names that differ only
// in case are the same file on Windows. Each claim says where it comes from: a line of the
// manifest, or a default; the refusal names the line of the later claim.
void CheckUnique(const ManifestReader& reader, const Manifest& manifest) {
    struct Claim {
        int line;           // 0 for a default
        std::string where;  // "line 12", "the default of [delta] literals_id"
    };
    auto at = [](int line, const std::string& byDefault) {
        return Claim{line, line > 0 ? "line " + std::to_string(line) : byDefault};
    };
    // The later claim may be a default without a line. The message then points at the earlier
    // claim, so that the publisher is sent to something he can edit whenever one of the two is in
    // the manifest.
    auto refuse = [&](const Claim& first, const Claim& second, const std::string& what) {
        reader.Fail(second.line > 0 ? second.line : first.line,
                    what + " (" + first.where + " and " + second.where + ")");
    };
    std::map<uint32_t, Claim> ids;
    auto claimId = [&](uint32_t id, const Claim& claim) {
        if (id == 0) return;  // assigned later, from the identifiers no one claims
        // emplace leaves an existing entry alone, so on a clash the iterator gives the earlier
        // claim, which the message names beside the new one.
        auto [it, fresh] = ids.emplace(id, claim);
        if (!fresh) refuse(it->second, claim, "identifier " + std::to_string(id) + " is used twice");
    };
    std::map<std::string, Claim> destinations;
    auto claimDestination = [&](const std::string& directory, const std::string& name, const Claim& claim) {
        const std::string shown =
            directory.empty() ? Cp1251ToUtf8(name) : Cp1251ToUtf8(directory) + "\\" + Cp1251ToUtf8(name);
        // Folder and name are both folded, so Maps.dat in DB and maps.dat in db come to one key
        // and are refused. The message shows the spelling of the later one.
        auto [it, fresh] = destinations.emplace(FoldCase(directory) + "\\" + FoldCase(name), claim);
        if (!fresh) refuse(it->second, claim, "'" + shown + "' is installed twice");
    };
    const Claim literals = at(manifest.deltaLine, "the default of [delta] literals_id");
    const Claim moves = at(manifest.deltaLine, "the default of [delta] moves_id");
    // The order of the claims decides whose line is blamed. With the delta streams first, a
    // [[file]] that takes one of their identifiers is the later claim, and the message points at
    // that entry.
    claimId(manifest.literalsId, literals);
    claimId(manifest.movesId, moves);
    claimId(manifest.readme.id, at(manifest.readme.line, "[readme]"));
    // The target, the two delta streams and the readme occupy names in the game directory, so no
    // data file may be installed there under one of them.
    claimDestination("", manifest.targetName, at(manifest.targetLine, "[target]"));
    claimDestination("", kLiteralStreamName,
                     at(manifest.deltaLine, std::string("the delta stream ") + kLiteralStreamName));
    claimDestination("", kMoveStreamName, at(manifest.deltaLine, std::string("the delta stream ") + kMoveStreamName));
    claimDestination("", manifest.readme.name, at(manifest.readme.line, "[readme]"));
    for (const ManifestFile& file : manifest.files) {
        claimId(file.id, at(file.line, ""));
        claimDestination(file.directory, file.name, at(file.line, ""));
    }
    if (manifest.wholeId) claimId(*manifest.wholeId, at(manifest.targetLine, "[target]"));
}

// The folded parts of a Windows-1251 path, the order in which folders are created:
// parents before their subfolders, siblings in name order.
std::vector<std::string> FoldedParts(const std::string& path) {
    // Parts are compared one by one because whole strings sort wrongly: '-' comes before '\', so
    // "DB-x" would fall between "DB" and "DB\maps". As lists of parts, DB\maps follows DB directly
    // and DB-x comes after both.
    std::vector<std::string> parts;
    size_t start = 0;
    while (!path.empty()) {
        const size_t end = path.find('\\', start);
        parts.push_back(FoldCase(path.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// A file of the updated tree as the package installs it: the same checks as a [[file]]
// table's, naming the [installation] line and the file.
ManifestFile TreeFile(const ManifestReader& reader, const Manifest& manifest, const TreeEntry& entry) {
    const std::string where = "[installation] new: " + entry.relative;
    // Splits at the last '/': for "DB/maps/a.dat" it is at 7, giving the name a.dat and the
    // directory DB/maps, which DirectoryFor turns into DB\maps. A file at the top has no '/', so
    // its directory is empty.
    const size_t slash = entry.relative.rfind('/');
    ManifestFile file;
    // A file found in the tree has no table of its own, so messages about it point at
    // [installation].
    file.line = manifest.installationLine;
    file.source = entry.path;
    file.name =
        FileNameFor(reader, file.line, entry.relative.substr(slash == std::string::npos ? 0 : slash + 1), where);
    file.directory =
        DirectoryFor(reader, file.line, slash == std::string::npos ? "" : entry.relative.substr(0, slash), where);
    return file;
}

// The paths of ship_unchanged as the tree spells them, case folded; each must be there.
std::vector<std::string> ShippedPaths(const ManifestReader& reader, const Manifest& manifest,
                                      const ShipUnchanged& ship) {
    std::vector<std::string> folded;
    for (const std::string& path : ship.paths) {
        const std::string where = "[installation] ship_unchanged";
        // DirectoryFor is used for files as well as folders here: it accepts '/' or '\', refuses
        // "..", and gives the form FindInTree expects.
        const std::string native = DirectoryFor(reader, ship.line, path, where);
        if (!FindInTree(*manifest.updatedTree, native))
            reader.Fail(ship.line,
                        where + ": '" + path + "' is not in [installation] new " + manifest.updatedTree->string());
        // Folded to match the paths the rule in PlanFromTrees is asked about.
        folded.push_back(FoldCase(native));
    }
    return folded;
}

// What the trees say beyond a hand-written list: the files (when the manifest lists
// none), the folders the update creates (those the records go into and those the updated
// tree adds) and the files it removes (those the updated tree lacks).
void PlanFromTrees(const ManifestReader& reader, Manifest& manifest, const ShipUnchanged& ship, bool progress) {
    // Needs installedTree to be set, which LoadManifest has made sure of; updatedTree may be
    // missing. Then the comparison is skipped, nothing is removed, and only the folders of the
    // listed files are planned.
    std::vector<std::string> folders;
    // Keeps one entry for folders that differ only in case; the spelling that came first stays.
    auto addFolder = [&](const std::string& folder) {
        for (const std::string& known : folders)
            if (FoldCase(known) == FoldCase(folder)) return;
        folders.push_back(folder);
    };
    if (manifest.updatedTree) {
        const std::vector<std::string> shipped = ShippedPaths(reader, manifest, ship);
        DifferenceRules rules;
        // A hand-written list decides alone which files are shipped; the trees then add only
        // folders and removals.
        rules.files = !manifest.listsFiles;
        // Both have their own places in the manifest, so the comparison is told to leave them to
        // those.
        rules.handledElsewhere = {FoldCase(manifest.targetName), FoldCase(manifest.readme.name)};
        rules.shipUnchanged = [&](const std::string& folded) {
            for (const std::string& path : shipped)
                if (folded == path || folded.starts_with(path + "\\")) return true;
            return false;
        };
        ProgressLine line("mkpatch build: comparing the installed and the new tree", progress);
        // The rules hold references to the progress line and to the shipped paths, so both must
        // live until CompareTrees returns.
        rules.progress = [&](uint64_t done, uint64_t total) { line.Show(done, total); };
        const std::string where = manifest.path.string() + ":" + std::to_string(manifest.installationLine) + ": ";
        const TreeDifference difference = CompareTrees(*manifest.installedTree, *manifest.updatedTree, rules, where);
        line.Finish();
        if (!manifest.listsFiles)
            for (const ChangedFile& file : difference.files)
                manifest.files.push_back(TreeFile(reader, manifest, file.entry));
        for (const TreeEntry& folder : difference.folders)
            addFolder(DirectoryFor(reader, manifest.installationLine, folder.relative, "[installation] new: folder"));
        // A file to be removed must have a Windows-1251 name, since that is how the updater is
        // told of it. One that cannot be written so stops the build, as it could not be named for
        // removal.
        for (const TreeEntry& dropped : difference.dropped) {
            const std::optional<std::string> path = Utf8ToCp1251(dropped.relative);
            if (!path)
                reader.Fail(manifest.installationLine, "the installed game's " + dropped.relative +
                                                           ", which [installation] new lacks, cannot be written in "
                                                           "Windows-1251, so the updater cannot remove it");
            std::string native = *path;
            std::replace(native.begin(), native.end(), '/', '\\');
            // An entry may not install what the same update removes. This can come from a
            // hand-written list that still names a file the new tree has dropped; folding the case
            // finds it under another spelling too.
            for (const ManifestFile& file : manifest.files)
                if (FoldCase(file.directory.empty() ? file.name : file.directory + "\\" + file.name) ==
                    FoldCase(native))
                    reader.Fail(file.line, "'" + dropped.relative +
                                               "' is installed by this entry, and removed since [installation] new "
                                               "lacks it: leave the entry out, or put the file in the new tree");
            manifest.droppedFiles.push_back(native);
        }
    }
    // Every folder a record goes into: there in the installed tree, or created.
    for (const ManifestFile& file : manifest.files) {
        std::string prefix;
        for (size_t start = 0; !file.directory.empty() && start <= file.directory.size();) {
            const size_t end = file.directory.find('\\', start);
            // Looks at each level from the top: for DB\maps\new the prefixes are DB, DB\maps and
            // DB\maps\new. Each one the installed tree lacks is added, so a missing parent is
            // created too and not just the last folder. At the last level end is npos, and substr
            // gives the whole path.
            prefix = file.directory.substr(0, end);
            const std::optional<fs::path> found = FindInTree(*manifest.installedTree, prefix);
            std::error_code ec;
            if (!found)
                addFolder(prefix);
            else if (!fs::is_directory(*found, ec))
                reader.Fail(file.line, "the installation has a file where the folder " + Cp1251ToUtf8(prefix) + " of " +
                                           Cp1251ToUtf8(file.name) + " goes");
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    // Puts a parent before its subfolders, so that creating the folders in list order always finds
    // the parent in place.
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return FoldedParts(a) < FoldedParts(b); });
    manifest.folders = folders;
}

// Identifiers the manifest does not give: in install order (the readme, then the data
// files), counting up from one above the delta streams', past every one that is taken.
void AssignIdentifiers(const ManifestReader& reader, Manifest& manifest) {
    // Everything given by hand is collected before the first assignment, so a file early in the
    // list cannot receive an identifier that a later entry claims. The 0 of files without one
    // lands in the set too, but does no harm, as counting starts above it.
    std::set<uint32_t> taken{manifest.literalsId, manifest.movesId, manifest.readme.id};
    for (const ManifestFile& file : manifest.files) taken.insert(file.id);
    if (manifest.wholeId) taken.insert(*manifest.wholeId);
    // With 10 and 11 for the delta streams and 12 given to some file, the first free identifier is
    // 13. Free ones below the delta streams' are not used.
    uint32_t next = std::max(manifest.literalsId, manifest.movesId) + 1;
    auto assign = [&](ManifestFile& file) {
        if (file.id != 0) return;
        while (next <= kMaxRecordId && taken.count(next)) ++next;
        if (next > kMaxRecordId)
            reader.Fail(file.line, "no identifier is left for " + Cp1251ToUtf8(file.name) + "; give it an 'id'");
        file.id = next;
        taken.insert(next);
    };
    // The readme goes first, then the files in list order, so the numbers follow the install
    // order. Adding an entry in the middle can therefore change the identifiers assigned after it.
    assign(manifest.readme);
    for (ManifestFile& file : manifest.files) assign(file);
}

// Every path the updater makes in the game folder, as a whole path on the player's
// machine: within kMaxWindowsPath with the installation folder's budget and the updater's
// suffix, a folder within kMaxWindowsFolderPath.
void CheckPathLengths(const ManifestReader& reader, const Manifest& manifest) {
    // Either suffix may be added to a file's name, so the longer one is counted.
    const size_t suffix = std::max(std::strlen(kTemporarySuffix), std::strlen(kKeptSuffix));
    auto check = [&](int line, const std::string& path, bool folder) {
        // The 1 is the '\' after the installation folder. If the budget were 100 and the suffix 8,
        // a file path of 20 would count as 100 + 1 + 20 + 8 = 129, and a folder path of 20 as 121.
        // Paths are in Windows-1251, one byte for each character, so size() counts characters.
        const size_t length = kInstallFolderBudget + 1 + path.size() + (folder ? 0 : suffix);
        const size_t limit = folder ? kMaxWindowsFolderPath : kMaxWindowsPath;
        if (length <= limit) return;
        const std::string budget = "with up to " + std::to_string(kInstallFolderBudget) +
                                   " for the installation folder (such as C:\\Program Files (x86)\\ and the game's "
                                   "folders) and a '\\'";
        reader.Fail(
            line,
            (folder ? "the folder " : "") + Cp1251ToUtf8(path) + " is " + std::to_string(path.size()) +
                " characters in the game folder; " + budget +
                (folder ? "" : ", and the updater's " + std::to_string(suffix) + "-character " + kTemporarySuffix) +
                ", it would pass the " + std::to_string(limit) + " characters Windows allows " +
                (folder ? "a folder" : "a path") + " by " + std::to_string(length - limit) +
                ": shorten its folders or its name");
    };
    auto joined = [](const std::string& directory, const std::string& name) {
        return directory.empty() ? name : directory + "\\" + name;
    };
    // The target is measured at its place in the backup directory, which is longer than its own
    // place in the game directory and so covers both.
    check(manifest.targetLine, joined(kBackupDirectory, manifest.targetName), false);
    check(manifest.readme.line, manifest.readme.name, false);
    for (const ManifestFile& file : manifest.files) check(file.line, joined(file.directory, file.name), false);
    for (const std::string& folder : manifest.folders) check(manifest.installationLine, folder, true);
    // Files to be removed are held to the same limit as installed ones, suffix included.
    for (const std::string& dropped : manifest.droppedFiles) check(manifest.installationLine, dropped, false);
}

}  // namespace

// The path is kept for messages and its folder is the first base for relative paths. The progress
// flag only reaches the comparison of the trees.
Manifest LoadManifest(const fs::path& path, bool progress) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const ManifestReader reader(path);
    // Done before parsing, so that a manifest in another encoding gets advice on how to save it
    // and not a syntax error.
    if (const int line = FirstLineNotUtf8(bytes))
        reader.Fail(line, "the manifest is not UTF-8 text here; save it as UTF-8 (e.g. iconv -f CP1251 -t UTF-8)");
    toml::table root;
    try {
        root = toml::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path.string());
    } catch (const toml::parse_error& error) {
        reader.Fail(static_cast<int>(error.source().begin.line), SyntaxError(error, bytes));
    }
    reader.CheckKeys(root, {"base", "installation", "target", "versions", "delta", "readme", "file"}, "the manifest");

    Manifest manifest;
    manifest.path = path;
    // Relative paths start at the manifest's folder, or at 'base', which is itself relative to
    // that folder. For /p/pkg/package.toml with the base "../game", the source "docs/r.txt" is
    // /p/game/docs/r.txt.
    fs::path base = path.parent_path();
    if (std::optional<std::string> relative = reader.OptionalString(root, "base", "the manifest"))
        base = Resolve(base, *relative);

    // Comes before ReadTarget and PlanFromTrees, which both use the trees it sets.
    const ShipUnchanged ship = ReadInstallation(reader, root, base, manifest);
    if (!manifest.installedTree)
        reader.Fail(0,
                    "the manifest has no [installation] with 'old', the installed game's tree: the package is "
                    "checked against it before it is built");
    ReadTarget(reader, root, base, manifest);
    const toml::table* versions = reader.OptionalTable(root, "versions");
    if (versions) reader.CheckKeys(*versions, {"from", "to"}, "[versions]");
    manifest.versionFrom = VersionLabel(reader, versions, "from", kDefaultVersionFrom);
    manifest.versionTo = VersionLabel(reader, versions, "to", kDefaultVersionTo);
    ReadDelta(reader, root, manifest);
    const toml::table& readme = reader.RequiredTable(root, "readme");
    manifest.readme = ReadFileEntry(reader, readme, base, "[readme]", false);
    if (const toml::node* lf = readme.get("lf_only")) {
        if (!lf->is_boolean()) reader.Fail(*lf, "[readme]: 'lf_only' must be true or false");
        manifest.readmeLfMeant = lf->as_boolean()->get();
    }
    ReadFiles(reader, root, base, manifest);
    // The presence of the key counts, not the number of entries: "file = []" is a hand-written
    // list that ships no data files, and the trees are then not searched for any.
    manifest.listsFiles = root.contains("file");
    if (!manifest.listsFiles && !manifest.updatedTree)
        reader.Fail(manifest.installationLine,
                    "the manifest lists no files ([[file]]) and names no [installation] new to find them in: name the "
                    "tree the update must leave, and the build ships what differs from the installed one");
    // With a hand-written list the comparison does not choose files, so these paths would have no
    // effect; they are refused, not ignored.
    if (manifest.listsFiles && !ship.paths.empty())
        reader.Fail(ship.line,
                    "[installation] ship_unchanged is for a manifest without [[file]] tables; list those files there");
    // These four depend on their order. The plan adds the files that CheckUnique must see;
    // CheckUnique passes over identifiers still at 0, which AssignIdentifiers then fills around
    // the claimed ones; the length check needs the final files, folders and removals.
    PlanFromTrees(reader, manifest, ship, progress);
    CheckUnique(reader, manifest);
    AssignIdentifiers(reader, manifest);
    CheckPathLengths(reader, manifest);
    return manifest;
}
