// File names as the updater writes them on Windows: in Windows-1251, compared without regard
// to case, and limited by what the Windows file system allows.
#pragma once

#include <string>

// Case-folded form of a Windows-1251 name, as the file system compares names: Latin and
// Cyrillic letters fold to lower case.
std::string FoldCase(const std::string& cp1251);

// Why `cp1251` cannot be a file or directory name on Windows (a control character, one of
// <>"|?*, a trailing dot or space, a device name such as CON), or empty when it can.
std::string WindowsNameProblem(const std::string& cp1251);

// Checks a record's destination file name given in UTF-8: representable in Windows-1251,
// 1 to kMaxRecordNameLength bytes there, no directory part, allowed by Windows. Empty when it is fine, and
// `cp1251` then holds the name as the record stores it; else one line saying why not.
std::string RecordNameProblem(const std::string& utf8, std::string* cp1251);
