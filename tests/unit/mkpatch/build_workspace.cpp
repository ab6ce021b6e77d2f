/*
 * Sets up a small game on disk in an old and a new version and runs the build verb over it. The
 * constructor fills the public byte members first and then writes src/old and src/new from them,
 * so a test can compare what a build produced with the same bytes in memory. The manifest goes in
 * last and can be overwritten before the tool is run, usually with text derived from one of the
 * two constants. The destructor removes the whole tree.
 */
#include "build_workspace.h"

#include <gtest/gtest.h>

#include "checksum.h"
#include "record_format.h"
#include "record_reader.h"

namespace fs = std::filesystem;

std::string ToHex(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned, so a byte such as 0xCA gives the indexes 12 and 10 ("CA"); a
    // signed char could give a negative index.
    for (unsigned char c : bytes) out += std::string{kHex[c >> 4], kHex[c & 15]};
    return out;
}

// A record followed by extra bytes fails the size check, and a null `name` means the caller
// doesn't want it.
Bytes Unpack(const Bytes& record, std::string* name) {
    const UnpackedRecord unpacked = UnpackRecord(SpanOf(record));
    EXPECT_EQ(unpacked.totalSize, record.size());
    if (name) *name = unpacked.name;
    return unpacked.contents;
}

uint32_t Checksum(const Bytes& bytes) { return BufferChecksum(SpanOf(bytes)); }

// A missing `from` fails the test but still returns the text unchanged, so the caller runs on.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "fixture manifest lacks: " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

const char kManifest[] = R"(# test package
base = "src"

[installation]
old = "old"
new = "new"

[target]
name = "tarsenia.exe"

[versions]
from = "1.09a"
to = "1.10"

[readme]
id = 160
source = "new/ReadMe.txt"

[[file]]
id = 125
directory = "DB"
source = "new/DB/big.dat"

[[file]]
id = 127
directory = 'DB\monarchs'
source = "new/DB/monarchs/chunk.dat"

[[file]]
id = 128
directory = "DB/monarchs"
source = "new/DB/monarchs/Летопись.txt"

[[file]]
id = 129
directory = 'DB\monarchs'
source = "new/DB/monarchs/empty.dat"
)";

const char kShortManifest[] = R"(# test package, worked out from the trees
base = "src"

[installation]
old = "old"
new = "new"

[target]
name = "tarsenia.exe"

[versions]
from = "1.09a"
to = "1.10"

[readme]
source = "new/ReadMe.txt"
)";

// Takes the new tree out of [installation] and names the new target file under [target] instead.
// It relies on both exact lines, which both manifests contain.
std::string WithoutTrial(const std::string& manifest) {
    return Replace(Replace(manifest, "new = \"new\"\n", ""), "name = \"tarsenia.exe\"\n",
                   "name = \"tarsenia.exe\"\nnew = \"new/tarsenia.exe\"\n");
}

Workspace::Workspace() : root_(MakeTemporaryDirectory("mkpatch-build-test")) {
    oldTarget = SeededBytes(40000, 1);
    newTarget = oldTarget;
    for (size_t i = 1000; i < 1100; ++i) newTarget[i] ^= 0x5A;
    // Old bytes from offset 20000 on now sit 7 places later, so a comparison at equal offsets no
    // longer lines up.
    newTarget.insert(newTarget.begin() + 20000, {1, 2, 3, 4, 5, 6, 7});
    // Drops the 7 bytes pushed past the end, keeping both targets at 40,000 bytes; the diff verb
    // refuses files of different sizes.
    newTarget.resize(oldTarget.size());
    files = {
        {"ReadMe.txt", BytesOf("\xD1\xEF\xE8\xF1\xEE\xEA \xE8\xE7\xEC\xE5\xED\xE5\xED\xE8\xE9\r\n")},
        {"DB/big.dat", SeededBytes(150000, 2)},
        {"DB/monarchs/chunk.dat", SeededBytes(kRecordChunkSize, 3)},
        {"DB/monarchs/Летопись.txt", BytesOf("chronicle\r\n")},
        {"DB/monarchs/empty.dat", {}},
    };
    WriteBytes(Path("src/old/tarsenia.exe"), oldTarget);
    WriteBytes(Path("src/old/DB/big.dat"), SeededBytes(150000, 20));
    fs::create_directories(Path("src/old/DB/monarchs"));
    WriteBytes(Path("src/new/tarsenia.exe"), newTarget);
    for (const char* tree : {"src/old", "src/new"}) WriteText(Path(tree) / "tarsenia.cfg", "volume = 7\r\n");
    for (const auto& [name, bytes] : files) WriteBytes(Path("src/new") / name, bytes);
    WriteManifest(kManifest);
}

Workspace::~Workspace() { RemoveTree(root_); }

ToolRun Workspace::Build(const std::string& output) const {
    return RunMkpatch("build '" + Path("package.toml").string() + "' -o '" + Path(output).string() + "'");
}

// Looks only at the top level, so a build's output directory is listed but a change inside src is
// not. The order is whatever the file system gives.
std::vector<std::string> Workspace::Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) {
        const std::string name = entry.path().filename().string();
        if (name != "src" && name != "package.toml") names.push_back(name);
    }
    return names;
}
