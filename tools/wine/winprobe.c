/* winprobe: reads and presses the windows of a running Win32 program from inside the same
 * Wine prefix, for the end-to-end tests. A console program: it takes one command per line
 * on stdin and answers each with one line of JSON (UTF-8) on stdout, so one process serves
 * a whole test run without paying Wine's start-up per call.
 *
 * Commands (window handles in hex as printed by "snap"; times in milliseconds):
 *   snap                     every top-level window, one JSON object per line, then {"end":1};
 *                            an update dialog that does not answer within 200 ms (its
 *                            process stopped) is marked "hung", without its bar's state
 *   press HWND ID            clicks button ID of window HWND the way a person's click does:
 *                            WM_COMMAND posted to HWND, refused while the button is disabled
 *   close HWND               the close box of a top-level window: WM_CLOSE posted to HWND
 *   cancel HWND              Esc or the close box: WM_COMMAND IDCANCEL sent to HWND, as the
 *                            dialog manager sends it; answers once HWND has handled it
 *   freeze HWND MS PREFIX    waits up to MS for HWND's control 1003 to start with PREFIX
 *                            (the rest of the line; "*" matches anything; HWND 0: the first
 *                            window that has a control 1003, once it appears), then suspends every thread of HWND's
 *                            process except the one that owns HWND: the window keeps
 *                            painting and answering while the work behind it stands still
 *   freezemid HWND MS PREFIX the same, once the progress bar also stands strictly between
 *                            the ends of its range (a file half copied or unpacked)
 *                            Both give up early, with "why", once the status line has shown
 *                            PREFIX and moved on ("passed") or OK is enabled ("finished").
 *   thaw                     resumes what "freeze" suspended
 *   alive HWND MS            whether HWND answers a message within MS
 *   presswait HWND ID MS POLL [TEXT]  presses button ID of HWND as "press" does, then waits
 *                            up to MS for the update dialog of the same process (the window
 *                            with a control 1003) to enable its OK button, looking every POLL
 *                            ms with calls that send the dialog no message (so the watching
 *                            does not slow the run): answers the milliseconds from the press
 *                            ("ms") and the status line then; with TEXT (the rest of the
 *                            line), also when the status line first read TEXT ("text_ms").
 *                            Gives up early, with "why", when that process shows a message
 *                            box ("box"), its dialog goes ("gone") or the process ends ("ended")
 *   quit
 *
 * Texts are read with the wide-character calls and printed as UTF-8, so what the program
 * showed in its ANSI code page arrives as the characters a person reads.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    kStatusLineId = 1003,  /* the update dialog's status line */
    kProgressBarId = 1006, /* the update dialog's progress bar */
    kBoxTextId = 0xFFFF,   /* a message box's text control */
    kTextMax = 2048,       /* longest window text read, in characters */
    kMaxFrozen = 64,       /* threads one "freeze" can hold */
    kReplyTimeout = 2000,  /* how long a sent message may take before the window counts as hung */
    kAnswerTimeout = 200   /* how long a dialog may take to answer before its bar is not read */
};

static BOOL Answers(HWND window, DWORD timeout);

static HANDLE gFrozen[kMaxFrozen]; /* threads suspended by the last "freeze" */
static int gFrozenCount;           /* how many of gFrozen are held */

/* Prints `text` (UTF-16) as a JSON string in UTF-8. */
static void PrintJsonString(const WCHAR* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* utf8 = size > 0 ? malloc((size_t)size) : NULL;
    if (utf8 == NULL || WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, NULL, NULL) <= 0) {
        fputs("\"\"", stdout);
        free(utf8);
        return;
    }
    putchar('"');
    for (const unsigned char* p = (const unsigned char*)utf8; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\')
            printf("\\%c", *p);
        else if (*p == '\n')
            fputs("\\n", stdout);
        else if (*p == '\r')
            fputs("\\r", stdout);
        else if (*p == '\t')
            fputs("\\t", stdout);
        else if (*p < 0x20)
            printf("\\u%04x", *p);
        else
            putchar(*p);
    }
    putchar('"');
    free(utf8);
}

/* The text of `window`, at most kTextMax - 1 characters, as the window manager holds it:
 * captions, and the texts of static controls and buttons, which keep their text there.
 * No message is sent, so a busy or closing window never holds the probe up. */
static void ReadText(HWND window, WCHAR* text) {
    text[0] = 0;
    if (window != NULL) InternalGetWindowText(window, text, kTextMax);
    text[kTextMax - 1] = 0;
}

/* The file name (without folders) of the program that runs process `pid`. */
static void ReadProcessName(DWORD pid, WCHAR* name) {
    WCHAR path[MAX_PATH];
    DWORD size = MAX_PATH;
    name[0] = 0;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == NULL) return;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        const WCHAR* base = path;
        for (const WCHAR* p = path; *p != 0; ++p) {
            if (*p == '\\' || *p == '/') base = p + 1;
        }
        lstrcpynW(name, base, MAX_PATH);
    }
    CloseHandle(process);
}

/* The buttons a person could press in a box or dialog: the standard command ids. */
static void PrintButtons(HWND window) {
    static const int ids[] = {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO};
    WCHAR text[kTextMax];
    int first = 1;
    fputs(",\"buttons\":[", stdout);
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
        HWND button = GetDlgItem(window, ids[i]);
        if (button == NULL) continue;
        ReadText(button, text);
        printf("%s{\"id\":%d,\"text\":", first ? "" : ",", ids[i]);
        PrintJsonString(text);
        printf(",\"enabled\":%d,\"visible\":%d}", IsWindowEnabled(button) ? 1 : 0, IsWindowVisible(button) ? 1 : 0);
        first = 0;
    }
    putchar(']');
}

/* The update dialog's state: status line, progress range and position. The range is
 * read through the message's results, as a pointer would not cross into the other process.
 * A dialog whose thread does not answer (its process stopped, say) is told as "hung" and
 * its bar left unread: each read would wait kReplyTimeout first. */
static void PrintDialogState(HWND window) {
    WCHAR text[kTextMax];
    HWND bar = GetDlgItem(window, kProgressBarId);
    ReadText(GetDlgItem(window, kStatusLineId), text);
    fputs(",\"status\":", stdout);
    PrintJsonString(text);
    if (bar != NULL && !Answers(window, kAnswerTimeout)) {
        fputs(",\"hung\":1", stdout);
    } else if (bar != NULL) {
        WCHAR barClass[64];
        DWORD_PTR low = 0, high = 0, position = 0;
        GetClassNameW(bar, barClass, 64);
        SendMessageTimeoutW(bar, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, kReplyTimeout, &low);
        SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, kReplyTimeout, &high);
        SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kReplyTimeout, &position);
        printf(",\"range\":[%d,%d],\"pos\":%d,\"bar_class\":", (int)low, (int)high, (int)position);
        PrintJsonString(barClass);
    }
}

static BOOL CALLBACK DescribeWindow(HWND window, LPARAM unused) {
    (void)unused;
    WCHAR text[kTextMax];
    WCHAR className[256];
    WCHAR exe[MAX_PATH];
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(window, &pid);
    GetClassNameW(window, className, 256);
    ReadProcessName(pid, exe);
    ReadText(window, text);

    printf("{\"hwnd\":\"%p\",\"pid\":%lu,\"tid\":%lu,\"exe\":", (void*)window, (unsigned long)pid, (unsigned long)tid);
    PrintJsonString(exe);
    fputs(",\"class\":", stdout);
    PrintJsonString(className);
    fputs(",\"caption\":", stdout);
    PrintJsonString(text);
    RECT rect = {0, 0, 0, 0};
    GetWindowRect(window, &rect);
    printf(",\"visible\":%d,\"enabled\":%d,\"owner\":\"%p\",\"rect\":[%ld,%ld,%ld,%ld]",
           IsWindowVisible(window) ? 1 : 0, IsWindowEnabled(window) ? 1 : 0, (void*)GetWindow(window, GW_OWNER),
           rect.left, rect.top, rect.right, rect.bottom);
    printf(",\"foreground\":%d", GetForegroundWindow() == window ? 1 : 0);

    if (GetDlgItem(window, kStatusLineId) != NULL) {
        /* The buttons first: the worker fills the bar before it enables OK, so a state
         * read after OK was seen enabled is the finished state, never a torn one. */
        fputs(",\"kind\":\"dialog\"", stdout);
        PrintButtons(window);
        PrintDialogState(window);
    } else if (lstrcmpW(className, L"#32770") == 0 && GetDlgItem(window, kBoxTextId) != NULL) {
        ReadText(GetDlgItem(window, kBoxTextId), text);
        fputs(",\"kind\":\"box\",\"text\":", stdout);
        PrintJsonString(text);
        PrintButtons(window);
    } else if (lstrcmpW(className, L"Notepad") == 0) {
        /* Notepad: the text it shows, to tell which file it opened */
        HWND edit = FindWindowExW(window, NULL, L"Edit", NULL);
        WCHAR* shown = calloc(1 << 16, sizeof(WCHAR));
        DWORD_PTR copied = 0;
        if (edit != NULL && shown != NULL) {
            SendMessageTimeoutW(edit, WM_GETTEXT, 1 << 16, (LPARAM)shown, SMTO_ABORTIFHUNG, kReplyTimeout, &copied);
        }
        fputs(",\"kind\":\"notepad\",\"text\":", stdout);
        PrintJsonString(shown != NULL ? shown : L"");
        free(shown);
    } else {
        fputs(",\"kind\":\"other\"", stdout);
    }
    puts("}");
    return TRUE;
}

static HWND ParseWindow(const char* text) { return (HWND)(UINT_PTR)strtoul(text, NULL, 16); }

static void CommandSnap(void) {
    EnumWindows(DescribeWindow, 0);
    puts("{\"end\":1}");
}

static void CommandPress(HWND window, int id) {
    HWND button = GetDlgItem(window, id);
    if (!IsWindow(window) || button == NULL) {
        puts("{\"ok\":0,\"why\":\"no such button\"}");
    } else if (!IsWindowEnabled(button) || !IsWindowEnabled(window)) {
        puts("{\"ok\":0,\"why\":\"disabled\"}");
    } else {
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
        puts("{\"ok\":1}");
    }
}

static void CommandCancel(HWND window) {
    DWORD_PTR result = 0;
    if (!IsWindow(window)) {
        puts("{\"ok\":0,\"why\":\"no such window\"}");
        return;
    }
    BOOL handled =
        SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(window, IDCANCEL),
                            SMTO_ABORTIFHUNG, kReplyTimeout, &result) != 0;
    printf("{\"ok\":%d,\"why\":\"%s\"}\n", handled ? 1 : 0, handled ? "" : "no answer");
}

static BOOL Answers(HWND window, DWORD timeout) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeout, &result) != 0;
}

static void Thaw(void) {
    for (int i = 0; i < gFrozenCount; ++i) {
        ResumeThread(gFrozen[i]);
        CloseHandle(gFrozen[i]);
    }
    gFrozenCount = 0;
}

/* Suspends every thread of `pid` except `keep`. */
static void SuspendOthers(DWORD pid, DWORD keep) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    if (snapshot == INVALID_HANDLE_VALUE) return;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid || entry.th32ThreadID == keep) continue;
        if (gFrozenCount == kMaxFrozen) break;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (thread == NULL) continue;
        if (SuspendThread(thread) == (DWORD)-1) {
            CloseHandle(thread);
            continue;
        }
        gFrozen[gFrozenCount++] = thread;
    }
    CloseHandle(snapshot);
}

/* True when the status line of `window` starts with `prefix` (UTF-8; "*" matches all). */
static BOOL StatusStartsWith(HWND window, const WCHAR* prefix) {
    WCHAR text[kTextMax];
    if (lstrcmpW(prefix, L"*") == 0) return TRUE;
    ReadText(GetDlgItem(window, kStatusLineId), text);
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

static BOOL CALLBACK FindStatusWindow(HWND window, LPARAM found) {
    if (IsWindowVisible(window) && GetDlgItem(window, kStatusLineId) != NULL) {
        *(HWND*)found = window;
        return FALSE;
    }
    return TRUE;
}

/* A thread suspended inside a lock that the window's own thread needs (the heap, the
 * window manager's) would hang the window; such a freeze is let go and tried again a
 * moment later, so the window always answers while frozen. */
/* True when the progress bar of `window` stands strictly inside its range. */
static BOOL BarMidway(HWND window) {
    HWND bar = GetDlgItem(window, kProgressBarId);
    DWORD_PTR low = 0, high = 0, position = 0;
    if (bar == NULL || !SendMessageTimeoutW(bar, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, kReplyTimeout, &low) ||
        !SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, kReplyTimeout, &high) ||
        !SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kReplyTimeout, &position)) {
        return FALSE;
    }
    return (int)low < (int)position && (int)position < (int)high;
}

static void CommandFreeze(HWND window, const char* prefixUtf8, DWORD timeout, BOOL midway) {
    WCHAR prefix[kTextMax];
    DWORD start = GetTickCount();
    MultiByteToWideChar(CP_UTF8, 0, prefixUtf8, -1, prefix, kTextMax);
    BOOL seen = FALSE; /* the status line has shown the prefix */
    Thaw();
    while (GetTickCount() - start < timeout) {
        if (window == NULL) {
            EnumWindows(FindStatusWindow, (LPARAM)&window);
            if (window == NULL) continue;
        }
        if (!IsWindow(window)) break;
        if (IsWindowEnabled(GetDlgItem(window, IDOK))) {
            puts("{\"ok\":0,\"why\":\"finished\"}");
            return;
        }
        if (!StatusStartsWith(window, prefix)) {
            if (seen) {
                puts("{\"ok\":0,\"why\":\"passed\"}");
                return;
            }
            continue;
        }
        seen = TRUE;
        if (midway && !BarMidway(window)) continue;
        DWORD pid = 0;
        DWORD uiThread = GetWindowThreadProcessId(window, &pid);
        SuspendOthers(pid, uiThread);
        /* The bar may have moved on between the test and the suspension. */
        if (Answers(window, 200) && (!midway || BarMidway(window))) {
            WCHAR text[kTextMax];
            ReadText(GetDlgItem(window, kStatusLineId), text);
            printf("{\"ok\":1,\"hwnd\":\"%p\",\"threads\":%d,\"status\":", (void*)window, gFrozenCount);
            PrintJsonString(text);
            puts("}");
            return;
        }
        Thaw();
        Sleep(2);
    }
    puts("{\"ok\":0,\"why\":\"not reached\"}");
}

static void CommandAlive(HWND window, DWORD timeout) {
    printf("{\"ok\":%d}\n", IsWindow(window) && Answers(window, timeout) ? 1 : 0);
}

/* The first visible window of process `pid` with a status line, or a message box. */
typedef struct {
    DWORD pid;
    HWND skip;   /* the box that was pressed: it may linger for a moment */
    HWND dialog; /* found: the update dialog */
    HWND box;    /* found: a message box */
} ProcessWindows;

static BOOL CALLBACK FindProcessWindows(HWND window, LPARAM context) {
    ProcessWindows* found = (ProcessWindows*)context;
    DWORD pid = 0;
    WCHAR className[64];
    GetWindowThreadProcessId(window, &pid);
    if (pid != found->pid || window == found->skip || !IsWindowVisible(window)) return TRUE;
    if (GetDlgItem(window, kStatusLineId) != NULL) {
        if (found->dialog == NULL) found->dialog = window;
    } else if (GetClassNameW(window, className, 64) && lstrcmpW(className, L"#32770") == 0 &&
               GetDlgItem(window, kBoxTextId) != NULL) {
        if (found->box == NULL) found->box = window;
    }
    return TRUE;
}

static double MillisecondsSince(LARGE_INTEGER start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)(now.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

static void CommandPressWait(HWND window, int id, DWORD timeout, DWORD poll, const char* textUtf8) {
    HWND button = GetDlgItem(window, id);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (!IsWindow(window) || button == NULL) {
        puts("{\"ok\":0,\"why\":\"no such button\"}");
        return;
    }
    if (!IsWindowEnabled(button) || !IsWindowEnabled(window)) {
        puts("{\"ok\":0,\"why\":\"disabled\"}");
        return;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
    HWND dialog = NULL, ok = NULL, status = NULL;
    WCHAR wanted[kTextMax], shown[kTextMax];
    MultiByteToWideChar(CP_UTF8, 0, textUtf8, -1, wanted, kTextMax);
    double textAt = -1.0; /* when the status line first read `wanted` */
    const char* why = "timeout";
    DWORD looks = 0;
    for (;;) {
        double elapsed = MillisecondsSince(start);
        if (elapsed > (double)timeout) break;
        /* The OK button (and the status line, when asked) at every look; windows and the
         * process every 50 ms or so. */
        if (status != NULL && wanted[0] != 0 && textAt < 0) {
            ReadText(status, shown);
            if (lstrcmpW(shown, wanted) == 0) textAt = elapsed;
        }
        if (ok != NULL && IsWindowEnabled(ok)) {
            ReadText(status, shown);
            printf("{\"ok\":1,\"ms\":%.1f,\"text_ms\":%.1f,\"hwnd\":\"%p\",\"status\":", elapsed,
                   textAt < 0 && lstrcmpW(shown, wanted) == 0 ? elapsed : textAt, (void*)dialog);
            PrintJsonString(shown);
            puts("}");
            if (process != NULL) CloseHandle(process);
            return;
        }
        if (looks++ % (50 / (poll ? poll : 1) + 1) == 0) {
            ProcessWindows found = {pid, window, NULL, NULL};
            EnumWindows(FindProcessWindows, (LPARAM)&found);
            if (found.box != NULL) {
                why = "box";
                break;
            }
            if (dialog != NULL && !IsWindow(dialog)) {
                why = "gone";
                break;
            }
            if (dialog == NULL && found.dialog != NULL) {
                dialog = found.dialog;
                ok = GetDlgItem(dialog, IDOK);
                status = GetDlgItem(dialog, kStatusLineId);
                continue;
            }
            if (process != NULL && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
                why = "ended";
                break;
            }
        }
        Sleep(poll);
    }
    printf("{\"ok\":0,\"why\":\"%s\",\"ms\":%.1f}\n", why, MillisecondsSince(start));
    if (process != NULL) CloseHandle(process);
}

int main(void) {
    char line[1024];
    setvbuf(stdout, NULL, _IOFBF, 1 << 16);
    while (fgets(line, sizeof line, stdin) != NULL) {
        char verb[32] = "";
        char first[64] = "";
        char second[64] = "";
        int restAt = 0;
        line[strcspn(line, "\r\n")] = '\0';
        sscanf(line, "%31s %63s %63s %n", verb, first, second, &restAt);
        const char* rest = restAt > 0 ? line + restAt : "";
        if (strcmp(verb, "snap") == 0) {
            CommandSnap();
        } else if (strcmp(verb, "press") == 0) {
            CommandPress(ParseWindow(first), atoi(second));
        } else if (strcmp(verb, "close") == 0) {
            printf("{\"ok\":%d}\n", PostMessageW(ParseWindow(first), WM_CLOSE, 0, 0) ? 1 : 0);
        } else if (strcmp(verb, "cancel") == 0) {
            CommandCancel(ParseWindow(first));
        } else if (strcmp(verb, "freeze") == 0 || strcmp(verb, "freezemid") == 0) {
            CommandFreeze(ParseWindow(first), rest, (DWORD)atoi(second), strcmp(verb, "freezemid") == 0);
        } else if (strcmp(verb, "thaw") == 0) {
            Thaw();
            puts("{\"ok\":1}");
        } else if (strcmp(verb, "alive") == 0) {
            CommandAlive(ParseWindow(first), (DWORD)atoi(second));
        } else if (strcmp(verb, "presswait") == 0) {
            unsigned long timeout = 0, poll = 0;
            int textAt = 0;
            sscanf(rest, "%lu %lu %n", &timeout, &poll, &textAt);
            CommandPressWait(ParseWindow(first), atoi(second), (DWORD)timeout, (DWORD)poll,
                             textAt > 0 ? rest + textAt : "");
        } else if (strcmp(verb, "quit") == 0) {
            break;
        } else {
            printf("{\"ok\":0,\"why\":\"unknown command\"}\n");
        }
        fflush(stdout);
    }
    Thaw();
    return 0;
}
