// A game directory in a temporary folder, made the current directory for one test, and an
// update package for it made with the package builder's own record writer, encoder and package view.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint.h"
#include "package.h"
#include "package_view.h"
#include "recording_platform.h"
#include "test_files.h"

// One file the package installs.
struct PackageFile {
    uint32_t id;
    std::string directory;  // "", "DB" or "DB\\monarchs"
    std::string name;
    Bytes contents;
};

// Every directory, file and link under a directory: relative path ('/') -> what it is
// ("dir", "link" or the file's bytes). Links are not followed.
using Tree = std::map<std::string, Bytes>;
Tree ReadTree(const std::filesystem::path& root);

// Readable differences between two trees, for a failure message; empty when they are equal.
std::string TreeDifferences(const Tree& actual, const Tree& expected);

class GameTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // The installed executable and the version the update makes of it (same size).
    Bytes oldExe = SeededBytes(150000, 1);
    Bytes newExe;

    // Builds the package: delta records 102/103 and the readme 160 first, then `files`.
    // `withReadme` false leaves the readme out of the package. `folders` the update creates,
    // `dropped` the files it removes (paths from the game directory, with '\\').
    void MakePackage(const std::vector<PackageFile>& files, bool withReadme = true,
                     const std::vector<std::string>& folders = {}, const std::vector<std::string>& dropped = {});
    void InstallOldGame();  // writes tarsenia.exe = oldExe

    // Puts `record` among the program's records as `id`, and `contents` into the package's
    // table as what it installs: as a package built with that record would carry it.
    void SetRecord(uint32_t id, const Bytes& record, const Bytes& contents);

    // What the worker does before the record stage: the package's own paths collected, from
    // the records as they are now, and the journal opened. False when either fails.
    bool BeginRun();

    std::filesystem::path game;                          // the game directory (current during the test)
    std::vector<std::string> folderPaths, droppedPaths;  // MakePackage's folders and dropped files
    std::unique_ptr<PackageView> view;                   // the package's tables, made by MakePackage
    UpdatePackage package{};                             // view's UpdatePackage: it points into the view
    std::vector<PackageFile> installed;                  // every file of the package, in list order

private:
    void MakeView();  // the package's tables from `installed` and the folders and dropped files
    std::filesystem::path previous;
};
