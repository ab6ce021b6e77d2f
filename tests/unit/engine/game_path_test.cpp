// Which registry values name a game directory the updater may use.
#include <gtest/gtest.h>

#include "game_path.h"

TEST(GamePath, OnlyAbsolutePathsAreTaken) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Games\\Tarsenia", true},
        {"d:\\", true},
        {"C:\\\xC8\xE3\xF0\xFB\\\xD2\xE0\xF0\xF1\xE5\xED\xE8\xFF", true},  // Windows-1251 letters
        {"\\\\server\\share\\Games", true},
        {"\\\\server\\share", true},
        {"", false},
        {".", false},
        {"..\\Tarsenia", false},
        {"Games\\Tarsenia", false},
        {"C:Games", false},            // relative to drive C's current directory
        {"\\Games\\Tarsenia", false},  // relative to the current drive
        {"1:\\Games", false},
        {"\\\\server", false},
        {"\\\\server\\", false},
        {"\\\\\\share", false},
    };
    for (const auto& [path, absolute] : cases) EXPECT_EQ(IsAbsoluteGamePath(path), absolute) << path;
}
