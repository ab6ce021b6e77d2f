// The manifest of an update package: a TOML file that names the installed game (a whole
// tree) and, if the publisher has it, the tree the update must leave; the target file (the
// game's executable) in its old and new versions; the version labels of the confirmation
// text; the readme and every data file with its record identifier and destination
// directory, in install order. The format is described in tools/mkpatch/README.md;
// demo/package.toml is a complete example.
//
// LoadManifest checks everything that can be checked without reading the sources' bytes:
// the manifest's syntax and keys, every name and destination (as the updater will see
// them, in Windows-1251), identifiers and destinations that occur twice. Each refusal is a
// ToolError of one line that names the manifest's line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

constexpr uint32_t kDefaultLiteralsId = 102;  // the literal stream's record
constexpr uint32_t kDefaultMovesId = 103;     // the move stream's record
constexpr char kDefaultVersionFrom[] = "1.09a";
constexpr char kDefaultVersionTo[] = "1.10";
constexpr size_t kMaxVersionLabelLength = 32;  // bytes of Windows-1251
constexpr size_t kMaxDirectoryLength = 200;    // bytes, so the game's path still fits MAX_PATH

// One file the package installs.
struct ManifestFile {
    uint32_t id = 0;               // "BIN" resource identifier
    std::string directory;         // Windows-1251: "" or parts joined by '\\'
    std::string name;              // destination file name, Windows-1251
    std::filesystem::path source;  // where its bytes come from
    int line = 0;                  // the manifest line that names it, for messages
};

struct Manifest {
    std::filesystem::path path;                          // the manifest itself
    std::optional<std::filesystem::path> installedTree;  // the installed game, a whole tree
    std::optional<std::filesystem::path> updatedTree;    // what the update must leave of it
    int installationLine = 0;
    std::string targetName;           // Windows-1251, installed in the game directory
    std::filesystem::path oldTarget;  // the installed version
    std::filesystem::path newTarget;  // what the update must leave
    std::optional<uint32_t> wholeId;  // record of the whole new target, when sizes differ
    std::string versionFrom;          // Windows-1251
    std::string versionTo;
    uint32_t literalsId = kDefaultLiteralsId;
    uint32_t movesId = kDefaultMovesId;
    ManifestFile readme;              // installed in the game directory
    std::vector<ManifestFile> files;  // the data files, in install order
    int targetLine = 0;
    int deltaLine = 0;
};

// Reads and checks the manifest. Throws ToolError.
Manifest LoadManifest(const std::filesystem::path& path);
