/* safe-write: the baseline of the update-throughput benchmark. Writes files the way a careful
 * program does when nothing may be lost: each into a temporary beside it, through the C
 * runtime's buffered stream in 65,536-byte writes (the updater's transfer buffer), then
 * fflush, _commit (the data handed to the disk), fclose, and MoveFileExA over the final name.
 *
 *   safe-write LIST RESULT
 *
 * LIST holds one file a line, "SIZE PATH" (a Windows path, absolute or from the current
 * folder). The data are pseudo-random bytes made before the clock starts, so they cost
 * nothing to produce and compress to nothing. RESULT gets one line, "ms FILES BYTES", the
 * wall time of the writing alone (QueryPerformanceCounter), or "error ..." with exit code 1.
 * Nothing goes to stdout: a console program's pipe keeps Wine's processes waiting.
 */
#include <windows.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kBlock = 65536, kPool = 1 << 20, kMaxFiles = 100000, kPathMax = 600 };

static unsigned char gData[kPool]; /* written in turn, kBlock at a time */
static char gResult[kPathMax];

typedef struct {
    unsigned long long size;
    char path[kPathMax];
} Item;

static int Fail(const char* what, const char* path) {
    FILE* out = fopen(gResult, "w");
    if (out != NULL) {
        fprintf(out, "error %s %s (Windows error %lu)\n", what, path, (unsigned long)GetLastError());
        fclose(out);
    }
    return 1;
}

static int WriteOne(const Item* item) {
    char temporary[kPathMax + 8];
    snprintf(temporary, sizeof temporary, "%s.tmp", item->path);
    FILE* file = fopen(temporary, "wb");
    if (file == NULL) return Fail("cannot create", temporary);
    unsigned long long left = item->size, offset = 0;
    while (left > 0) {
        size_t chunk = left < kBlock ? (size_t)left : kBlock;
        if (fwrite(gData + offset, 1, chunk, file) != chunk) return Fail("cannot write", temporary);
        offset = (offset + chunk) % kPool;
        left -= chunk;
    }
    if (fflush(file) != 0 || ferror(file) || _commit(_fileno(file)) != 0)
        return Fail("cannot flush", temporary);
    if (fclose(file) != 0) return Fail("cannot close", temporary);
    if (!MoveFileExA(temporary, item->path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Fail("cannot rename", temporary);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    snprintf(gResult, sizeof gResult, "%s", argv[2]);
    FILE* list = fopen(argv[1], "r");
    if (list == NULL) return Fail("cannot open", argv[1]);
    Item* items = calloc(kMaxFiles, sizeof *items);
    int count = 0;
    char line[kPathMax + 32];
    while (items != NULL && count < kMaxFiles && fgets(line, sizeof line, list) != NULL) {
        char* rest = NULL;
        line[strcspn(line, "\r\n")] = '\0';
        items[count].size = strtoull(line, &rest, 10);
        if (rest == line || *rest != ' ') continue;
        snprintf(items[count].path, kPathMax, "%s", rest + 1);
        ++count;
    }
    fclose(list);
    if (items == NULL || count == 0) return Fail("no files in", argv[1]);

    unsigned int state = 2463534242u; /* xorshift32 */
    for (int i = 0; i < kPool; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        gData[i] = (unsigned char)state;
    }

    LARGE_INTEGER start, end, frequency;
    unsigned long long bytes = 0;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < count; ++i) {
        if (WriteOne(&items[i]) != 0) return 1;
        bytes += items[i].size;
    }
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    double ms = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
    FILE* out = fopen(gResult, "w");
    if (out == NULL) return 1;
    fprintf(out, "%.1f %d %llu\n", ms, count, bytes);
    if (fflush(out) != 0 || fclose(out) != 0) return 1;
    return 0;
}
