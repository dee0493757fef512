/* Stand-in for a Windows game client: writes the command line it was started with, the arguments
 * Windows splits it into and its working folder to client-launch.txt beside itself (UTF-8), then
 * ends. Built with mingw-w64 by the Windows smoke test. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <wchar.h>

static void writeUtf8(FILE* out, const wchar_t* text) {
    char buffer[4 * MAX_PATH + 4096];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, (int)sizeof buffer, NULL, NULL);
    if (length > 0)
        fputs(buffer, out);
}

int wmain(void) {
    wchar_t report[MAX_PATH + 32];
    DWORD length = GetModuleFileNameW(NULL, report, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 2;
    wchar_t* slash = wcsrchr(report, L'\\');
    if (!slash)
        return 2;
    wcscpy(slash + 1, L"client-launch.txt");

    FILE* out = _wfopen(report, L"wb");
    if (!out)
        return 3;
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);

    fputs("command line: ", out);
    writeUtf8(out, GetCommandLineW());
    fprintf(out, "\nargument count: %d\n", count - 1);
    for (int index = 1; arguments && index < count; ++index) {
        fprintf(out, "argument %d: ", index);
        writeUtf8(out, arguments[index]);
        fputs("\n", out);
    }
    fputs("working folder: ", out);
    writeUtf8(out, folder);
    fputs("\n", out);
    fclose(out);
    LocalFree(arguments);
    return 0;
}
