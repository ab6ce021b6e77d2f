// The manifest of an update package: a TOML file that names the installed game (a whole
// tree) and the tree the update must leave; the target file (the game's executable) in its
// old and new versions; the version labels of the confirmation text; the readme; and,
// when the publisher lists them by hand, the data files with their record identifiers and
// destination directories, in install order. Without such a list the files come from the
// two trees: every file the installed tree lacks or holds with other bytes. The format is
// described in tools/mkpatch/README.md; demo/package.toml is a complete example.
//
// LoadManifest checks the manifest's syntax and keys, works out the files (when not
// listed), the folders the update creates and the files it removes from the trees, assigns
// the identifiers not given, and checks every name and destination as the updater will see
// them (in Windows-1251, and as a whole path on the player's machine), and identifiers and
// destinations that occur twice. Each refusal is a ToolError of one line that names the
// manifest's line.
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

// Paths on the player's machine: the installation folder, a '\' and the path in it must
// fit the 259 characters of a Windows path (MAX_PATH less its NUL), with room for the
// updater's suffix on a file. The installation folder is given a budget of 100 characters:
// "C:\Program Files (x86)\" (23) and 77 for the publisher's and the game's folders, e.g.
// "Steam\steamapps\common\Тарсения - Золотое издание" (49).
constexpr size_t kMaxWindowsPath = 259;
constexpr size_t kInstallFolderBudget = 100;
// CreateDirectory leaves room for a file name of 12 characters in a folder's path.
constexpr size_t kMaxWindowsFolderPath = 247;

// One file the package installs.
struct ManifestFile {
    uint32_t id = 0;               // "BIN" resource identifier; 0 until the build assigns one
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
    ManifestFile readme;                    // installed in the game directory
    bool readmeLfMeant = false;             // [readme] lf_only: lines ended by LF alone are meant
    bool listsFiles = false;                // [[file]] tables given; else the files come from the trees
    std::vector<ManifestFile> files;        // the data files, in install order
    std::vector<std::string> folders;       // Windows-1251: created before the records, parents first
    std::vector<std::string> droppedFiles;  // Windows-1251: files of the installed game removed
    int targetLine = 0;
    int deltaLine = 0;
};

// Reads and checks the manifest, and works out what the trees say. `progress` shows the
// comparison of the trees on stderr when it takes over a second. Throws ToolError.
Manifest LoadManifest(const std::filesystem::path& path, bool progress = false);
