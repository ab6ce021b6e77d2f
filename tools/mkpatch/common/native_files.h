// The engine's file operations carried out on this machine, for the platforms that run the
// engine natively: the builder's trial of a package, and the engine's tests. Paths come as
// the engine gives them, relative and with parts separated by '\\'.
#pragma once

#include <string>

// The path as this machine spells it: '\\' becomes '/'.
std::string HostPath(const char* path);

bool NativeEnterDirectory(const char* path);
void NativeResetAttributes(const char* path);  // makes an existing file writable
void NativeDeleteFile(const char* path);
bool NativeFileExists(const char* path);                     // a file, not a directory
bool NativeIsRealDirectory(const char* path);                // a directory, not a link to one
bool NativeSameFile(const char* first, const char* second);  // the same device and inode
bool NativeReplaceFile(const char* source, const char* destination);
