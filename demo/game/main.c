/* Тарсения: the game's executable (the demo's stand-in for the real one).
 *
 *   tarsenia.exe                 opens the game's window: title, version, realm
 *   tarsenia.exe --version       prints "Тарсения <version>"
 *   tarsenia.exe --monarchs      lists the monarchs found in DB\monarchs
 *   tarsenia.exe --simulate N    plays N turns and prints the state of the realm
 *
 * Texts are Windows-1251 inside the program. They are printed to the standard output when
 * the program has one (a file, a pipe, or Wine's terminal), else to the console of the
 * process that started it: as UTF-16 to a console, as UTF-8 lines ending in "\n" to a
 * file or pipe, so that scripts can read them whatever code page they run under.
 * Exit codes: 0 done, 1 a data file is missing or damaged, 2 unknown arguments.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game.h"
#include "version.h"

static const char kGameTitle[] = "Тарсения";
static const char kMonarchFormat[] = "DB\\monarchs\\monarch%02d.tmn";
static const char kChronicleName[] = "DB\\monarchs\\Летопись.txt";
enum { kMaxMonarchs = 40, kTurnRules = 48, kLineLength = 512 };

static HANDLE OutputHandle;  /* where PrintLine writes; null until first needed */
static BOOL OutputIsConsole;

/* --- Output ------------------------------------------------------------------------- */

static void OpenOutput(void)
{
    DWORD mode;
    OutputHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (OutputHandle == NULL || OutputHandle == INVALID_HANDLE_VALUE ||
        GetFileType(OutputHandle) == FILE_TYPE_UNKNOWN) {
        /* Started from a console without redirection: a GUI program has no standard
         * output of its own, so it borrows its parent's console. */
        OutputHandle = NULL;
        if (AttachConsole(ATTACH_PARENT_PROCESS))
            OutputHandle = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        if (OutputHandle == INVALID_HANDLE_VALUE)
            OutputHandle = NULL;
    }
    OutputIsConsole = OutputHandle != NULL && GetConsoleMode(OutputHandle, &mode);
}

/* Prints one line of Windows-1251 text. */
static void PrintLine(const char *text)
{
    WCHAR wide[kLineLength];
    char utf8[kLineLength * 3];
    DWORD written;
    int length;

    if (OutputHandle == NULL)
        OpenOutput();
    if (OutputHandle == NULL)
        return;
    length = MultiByteToWideChar(1251, 0, text, -1, wide, kLineLength - 2);
    if (length == 0)
        return;
    length -= 1; /* without the NUL */
    if (OutputIsConsole) {
        wide[length++] = L'\r';
        wide[length++] = L'\n';
        WriteConsoleW(OutputHandle, wide, (DWORD)length, &written, NULL);
    } else {
        length = WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8, sizeof utf8 - 1, NULL, NULL);
        utf8[length++] = '\n';
        WriteFile(OutputHandle, utf8, (DWORD)length, &written, NULL);
    }
}

static void PrintVersion(void)
{
    char line[64];
    sprintf(line, "%s %s", kGameTitle, TARSENIA_VERSION);
    PrintLine(line);
}

/* --- The realm ------------------------------------------------------------------------ */

int clamp(int value, int low, int high)
{
    return value < low ? low : value > high ? high : value;
}

void game_log(struct world *w, const char *format, int value)
{
    _snprintf(w->last_log, sizeof w->last_log - 1, format, value);
    w->last_log[sizeof w->last_log - 1] = '\0';
    w->log_count++;
}

static size_t WorldMapSize(void)
{
    return (size_t)(kWorldMapEnd - kWorldMap);
}

/* The provinces take their start from the world map's tiles. */
static void InitWorld(struct world *w, int log_level)
{
    size_t size = WorldMapSize();
    int p;

    memset(w, 0, sizeof *w);
    w->log_level = log_level;
    w->treasury = 1000;
    for (p = 0; p < PROVINCE_COUNT; ++p) {
        const unsigned char tile = kWorldMap[(size_t)p * 4099u % size];
        w->provinces[p].wealth = 50 + (tile & 15) * 10;
        w->provinces[p].population = 200 + (tile >> 4) * 25;
        w->provinces[p].owner = p % 7;
    }
    for (p = 0; p < ARMY_COUNT; ++p)
        w->army[p] = kUnitStats[p % kUnitCount].attack * 10;
}

/* One turn: a fixed walk over the rules, each fed with the realm's state. */
static void PlayTurn(struct world *w)
{
    int k;
    for (k = 0; k < kTurnRules; ++k) {
        const int rule = (w->turn * 131 + k * 17) % kRuleCount;
        const int value = kRules[rule](w, w->turn + k, w->treasury & 1023);
        w->treasury = clamp(w->treasury + (value & 15) - 7, 0, 100000000);
    }
    w->turn++;
}

static int Simulate(int turns)
{
    struct world w;
    char line[kLineLength];
    int unrest = 0;
    int p;

    InitWorld(&w, 3);
    while (w.turn < turns)
        PlayTurn(&w);
    for (p = 0; p < PROVINCE_COUNT; ++p)
        unrest += w.provinces[p].unrest;
    PrintVersion();
    sprintf(line, "Ходов: %d, казна: %d, престиж: %d, волнения: %d, сообщений: %d", w.turn, w.treasury,
            w.prestige, unrest, w.log_count);
    PrintLine(line);
    if (w.log_count > 0) {
        sprintf(line, "Последнее сообщение: %.400s", w.last_log);
        PrintLine(line);
    }
    return 0;
}

/* --- Data files ----------------------------------------------------------------------- */

/* A monarch file: "TMN1", format version and number (16-bit), name and dynasty (32 bytes
 * each, Windows-1251, NUL-padded), then the monarch's stats, biography and portrait. */
struct monarch_header {
    char magic[4];
    unsigned short format;
    unsigned short number;
    char name[32];
    char dynasty[32];
};

/* Reads the header of monarch `number`: 1 read, 0 no such file, -1 damaged. */
static int ReadMonarch(int number, struct monarch_header *header)
{
    char path[64];
    FILE *file;
    size_t got;

    sprintf(path, kMonarchFormat, number);
    file = fopen(path, "rb");
    if (file == NULL)
        return 0;
    got = fread(header, 1, sizeof *header, file);
    fclose(file);
    if (got != sizeof *header || memcmp(header->magic, "TMN1", 4) != 0 || header->number != number)
        return -1;
    header->name[sizeof header->name - 1] = '\0';
    header->dynasty[sizeof header->dynasty - 1] = '\0';
    return 1;
}

static int CountMonarchs(void)
{
    struct monarch_header header;
    int count = 0;
    int n;
    for (n = 1; n <= kMaxMonarchs; ++n)
        count += ReadMonarch(n, &header) == 1;
    return count;
}

static int ListMonarchs(void)
{
    struct monarch_header header;
    char line[kLineLength];
    int count = 0;
    int damaged = 0;
    int n;
    FILE *chronicle;

    PrintVersion();
    for (n = 1; n <= kMaxMonarchs; ++n) {
        const int found = ReadMonarch(n, &header);
        if (found == 0)
            continue;
        if (found < 0) {
            sprintf(line, kMonarchFormat, n);
            strcat(line, ": файл повреждён");
            damaged = 1;
        } else {
            sprintf(line, "%2d. %s из дома %s", n, header.name, header.dynasty);
            count++;
        }
        PrintLine(line);
    }
    sprintf(line, "Монархов: %d", count);
    PrintLine(line);
    chronicle = fopen(kChronicleName, "rb");
    PrintLine(chronicle ? "Летопись: есть" : "Летопись: нет");
    if (chronicle)
        fclose(chronicle);
    return damaged ? 1 : 0;
}

/* --- The window ----------------------------------------------------------------------- */

static LRESULT CALLBACK GameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        char line[kLineLength];
        HDC dc = BeginPaint(window, &paint);
        SetBkMode(dc, TRANSPARENT);
        TextOutA(dc, 24, 20, kGameTitle, (int)strlen(kGameTitle));
        sprintf(line, "Версия %s", TARSENIA_VERSION);
        TextOutA(dc, 24, 44, line, (int)strlen(line));
        sprintf(line, "Монархов: %d, правил: %d, провинций: %d", CountMonarchs(), kRuleCount, PROVINCE_COUNT);
        TextOutA(dc, 24, 68, line, (int)strlen(line));
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static int RunWindow(HINSTANCE instance, int show)
{
    WNDCLASSA windowClass;
    char title[64];
    MSG message;
    HWND window;

    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = GameWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszClassName = "TarseniaGame";
    if (!RegisterClassA(&windowClass))
        return 1;
    sprintf(title, "%s %s", kGameTitle, TARSENIA_VERSION);
    window = CreateWindowA("TarseniaGame", title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 480, 160,
                           NULL, NULL, instance, NULL);
    if (window == NULL)
        return 1;
    ShowWindow(window, show);
    UpdateWindow(window);
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

/* --- Entry ---------------------------------------------------------------------------- */

static int Usage(void)
{
    PrintLine("Использование: tarsenia.exe [--version | --monarchs | --simulate ХОДЫ]");
    return 2;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void)previous;
    (void)commandLine;
    if (__argc <= 1)
        return RunWindow(instance, show);
    if (__argc == 2 && strcmp(__argv[1], "--version") == 0) {
        PrintVersion();
        return 0;
    }
    if (__argc == 2 && strcmp(__argv[1], "--monarchs") == 0)
        return ListMonarchs();
    if (__argc == 3 && strcmp(__argv[1], "--simulate") == 0) {
        const int turns = atoi(__argv[2]);
        if (turns < 1 || turns > 100000)
            return Usage();
        return Simulate(turns);
    }
    return Usage();
}
