// Whole files in memory, through the C runtime's streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads an open stream from its start to its end into a block taken with malloc (at least
// one byte); the caller frees it and closes the stream. False when its size cannot be told,
// the block cannot be had or the read comes up short.
bool ReadWholeStream(FILE* file, uint8_t** data, size_t* size);

// Reads the whole file into a block taken with malloc (at least one byte, so an empty file
// gives a valid pointer); the caller frees it. False when the file cannot be opened, its
// size cannot be told, the block cannot be had or the read comes up short.
bool ReadWholeFile(const char* fileName, uint8_t** data, size_t* size);

// Creates or truncates the file and writes `size` bytes. False unless every byte was
// written, flushed and the file closed cleanly; a file that did not take every byte is
// removed.
bool WriteWholeFile(const char* fileName, const uint8_t* data, size_t size);
