// The builder tests' small game in two versions, its manifests and the helpers that read a
// built package back with the engine's own code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "run_tool.h"
#include "test_files.h"

std::string ToHex(const std::string& bytes);

// The file an embedded record installs, read with the engine's record code.
Bytes Unpack(const Bytes& record, std::string* name);

uint32_t Checksum(const Bytes& bytes);

// `text` with the first `from` replaced by `to` (a failure when it has none).
std::string Replace(std::string text, const std::string& from, const std::string& to);

// The package as a hand-written list: the readme, big.dat, chunk.dat, Летопись.txt and
// empty.dat with their identifiers and folders.
extern const char kManifest[];

// The same package worked out from the two trees: no [[file]] tables, no identifiers.
extern const char kShortManifest[];

// The manifest without [installation] new: the package is checked against the installed
// tree but not tried on a copy of it (for packages that do not leave src/new as it is).
std::string WithoutTrial(const std::string& manifest);

// A scratch directory with a small game in two versions: src/old is the installed tree
// (the target, an older big.dat, the folders and a settings file the update leaves alone),
// src/new the tree the update must leave, and the package's sources: a 40,000-byte target
// with a few changes, a readme in Windows-1251, a file of three chunks, one of exactly one
// chunk, one with a Cyrillic name and an empty one.
class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::filesystem::path Path(const std::string& relative) const { return root_ / relative; }
    void WriteManifest(const std::string& text) const { WriteText(Path("package.toml"), text); }

    ToolRun Build(const std::string& output = "out") const;

    // Everything in the workspace besides the sources and the manifest.
    std::vector<std::string> Leftovers() const;

    Bytes oldTarget;
    Bytes newTarget;
    std::vector<std::pair<std::string, Bytes>> files;  // relative to src/new

private:
    std::filesystem::path root_;
};
