/* Prints the text of every dialog box open on the desktop (a message box
   among them) and of its controls, one line each, in UTF-8: what the box
   says, read as a screen reader reads it. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static void print(const wchar_t *text)
{
    char utf8[16384];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    if (n > 1)
        printf("%s\n", utf8);
}

static BOOL CALLBACK control(HWND window, LPARAM unused)
{
    wchar_t text[4096];
    (void)unused;
    if (GetWindowTextW(window, text, 4096) > 0)
        print(text);
    return TRUE;
}

static BOOL CALLBACK dialog(HWND window, LPARAM unused)
{
    wchar_t name[64];
    (void)unused;
    if (GetClassNameW(window, name, 64) && wcscmp(name, L"#32770") == 0 && IsWindowVisible(window)) {
        control(window, 0);
        EnumChildWindows(window, control, 0);
    }
    return TRUE;
}

int main(void)
{
    EnumWindows(dialog, 0);
    return 0;
}
