// A small Windows game client for tests and the demo: it records what a
// Chinese client depends on (ANSI code page, its arguments, its working
// folder, the font the font mapper gives for 宋体 and whether that font has
// glyphs for 测试), shows a window whose title is GBK bytes given to the ANSI
// window API, and exits after a few seconds (KZU_WINCLIENT_SECONDS, default 3;
// 0 keeps the window until it is closed, as the demo wants it).
// The report is JSON, written beside the program as winclient-report.json;
// like the demo world's native client it also writes its arguments, one per
// line, to <program>.args.
// Built with -DKZU_NEEDS_MISSING_DLL it imports a DLL that is never shipped,
// so Wine cannot start it.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#ifdef KZU_NEEDS_MISSING_DLL
__declspec(dllimport) int kzu_missing_function(void);
#endif

// "测试窗口" in GBK, as a classic client's resources hold it.
static const char kTitleGbk[] = "\xb2\xe2\xca\xd4\xb4\xb0\xbf\xda";

static void put_json_string(FILE* out, const wchar_t* text) {
  char utf8[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  if (n <= 0) utf8[0] = 0;
  fputc('"', out);
  for (const unsigned char* p = (const unsigned char*)utf8; *p; ++p) {
    if (*p == '"' || *p == '\\') {
      fputc('\\', out);
      fputc(*p, out);
    } else if (*p < 0x20) {
      fprintf(out, "\\u%04x", *p);
    } else {
      fputc(*p, out);
    }
  }
  fputc('"', out);
}

// The family named inside the font file the mapper chose (its 'name' table,
// Windows platform, name 1): Wine reports a replaced font by the asked name.
static void font_file_family(HDC dc, wchar_t* family, int familySize) {
  const DWORD tag = 0x656d616e;  // 'name'
  family[0] = 0;
  DWORD size = GetFontData(dc, tag, 0, NULL, 0);
  if (size == GDI_ERROR || size < 6) return;
  unsigned char* table = (unsigned char*)malloc(size);
  if (!table || GetFontData(dc, tag, 0, table, size) != size) {
    free(table);
    return;
  }
#define BE16(p) ((unsigned)((p)[0] << 8 | (p)[1]))
  unsigned count = BE16(table + 2), strings = BE16(table + 4);
  int best = -1;
  for (unsigned i = 0; i < count && 6 + 12 * (i + 1) <= size; ++i) {
    const unsigned char* r = table + 6 + 12 * i;
    if (BE16(r) != 3 || BE16(r + 6) != 1) continue;
    if (best < 0 || BE16(r + 4) == 0x409) best = (int)i;
  }
  if (best >= 0) {
    const unsigned char* r = table + 6 + 12 * best;
    unsigned length = BE16(r + 8), offset = BE16(r + 10);
    int n = 0;
    for (unsigned k = 0; k + 1 < length && n + 1 < familySize && strings + offset + k + 1 < size; k += 2) {
      family[n++] = (wchar_t)BE16(table + strings + offset + k);
    }
    family[n] = 0;
  }
#undef BE16
  free(table);
}

// The face the font mapper reports for 宋体 and the family of the font file
// it really chose, and whether that font has glyphs for 测试.
static void font_facts(wchar_t* face, int faceSize, wchar_t* family, int familySize, int* hasGlyphs) {
  HDC dc = CreateCompatibleDC(NULL);
  LOGFONTW lf;
  ZeroMemory(&lf, sizeof lf);
  lf.lfHeight = -16;
  lf.lfCharSet = GB2312_CHARSET;
  wcscpy(lf.lfFaceName, L"\x5b8b\x4f53");  // 宋体
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  face[0] = 0;
  GetTextFaceW(dc, faceSize, face);
  font_file_family(dc, family, familySize);
  WORD glyphs[2] = {0, 0};
  *hasGlyphs = GetGlyphIndicesW(dc, L"\x6d4b\x8bd5", 2, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == 2 &&
               glyphs[0] != 0xffff && glyphs[1] != 0xffff;
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
}

static void write_args(const wchar_t* exe, wchar_t** argv, int argc) {
  wchar_t path[MAX_PATH + 16], temp[MAX_PATH + 24];
  swprintf(path, MAX_PATH + 16, L"%ls.args", exe);
  swprintf(temp, MAX_PATH + 24, L"%ls.part", path);
  FILE* out = _wfopen(temp, L"wb");
  if (!out) return;
  for (int i = 1; argv && i < argc; ++i) {
    char utf8[4096];
    if (WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8, sizeof utf8, NULL, NULL) <= 0) utf8[0] = 0;
    fprintf(out, "%s\n", utf8);
  }
  fclose(out);
  MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING);
}

static void write_report(HWND window) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(NULL, exe, MAX_PATH);
  wchar_t folder[MAX_PATH];
  wcscpy(folder, exe);
  wchar_t* slash = wcsrchr(folder, L'\\');
  if (slash) *slash = 0;
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  wchar_t face[LF_FACESIZE];
  wchar_t family[128];
  int hasGlyphs = 0;
  font_facts(face, LF_FACESIZE, family, 128, &hasGlyphs);
  wchar_t title[256];
  GetWindowTextW(window, title, 256);

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t path[MAX_PATH + 32];
  swprintf(path, MAX_PATH + 32, L"%ls\\winclient-report.json", folder);
  wchar_t temp[MAX_PATH + 32];
  swprintf(temp, MAX_PATH + 32, L"%ls.part", path);
  FILE* out = _wfopen(temp, L"wb");
  if (!out) {
    LocalFree(argv);
    return;
  }
  fprintf(out, "{\"acp\":%u,\"bits\":%d,\"args\":[", GetACP(), (int)(sizeof(void*) * 8));
  for (int i = 1; argv && i < argc; ++i) {
    if (i > 1) fputc(',', out);
    put_json_string(out, argv[i]);
  }
  fputs("],\"cwd\":", out);
  put_json_string(out, cwd);
  fputs(",\"folder\":", out);
  put_json_string(out, folder);
  fputs(",\"face\":", out);
  put_json_string(out, face);
  fputs(",\"family\":", out);
  put_json_string(out, family);
  fprintf(out, ",\"glyphs\":%s,\"title\":", hasGlyphs ? "true" : "false");
  put_json_string(out, title);
  fputs("}\n", out);
  fclose(out);
  // Renamed into place so a reader never sees half a report.
  MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING);
  write_args(exe, argv, argc);
  LocalFree(argv);
}

// Draws the window's own title and the code page in 宋体, so a shot of the
// window shows what the player would read (without a window manager there
// is no title bar to show it).
static void paint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  LOGFONTW lf;
  ZeroMemory(&lf, sizeof lf);
  lf.lfHeight = -28;
  lf.lfCharSet = GB2312_CHARSET;
  wcscpy(lf.lfFaceName, L"\x5b8b\x4f53");
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  wchar_t title[256], line[320];
  GetWindowTextW(window, title, 256);
  SetBkMode(dc, TRANSPARENT);
  swprintf(line, 320, L"\x7a97\x53e3\x6807\x9898\xff1a%ls", title);  // 窗口标题：
  TextOutW(dc, 24, 40, line, (int)wcslen(line));
  swprintf(line, 320, L"ANSI \x4ee3\x7801\x9875\xff1a%u", GetACP());  // 代码页：
  TextOutW(dc, 24, 100, line, (int)wcslen(line));
  SelectObject(dc, old);
  DeleteObject(font);
  EndPaint(window, &ps);
}

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_PAINT) {
    paint(window);
    return 0;
  }
  if (message == WM_TIMER || message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, w, l);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)previous;
  (void)commandLine;
#ifdef KZU_NEEDS_MISSING_DLL
  if (kzu_missing_function() == 42) return 0;
#endif
  WNDCLASSA wc;
  ZeroMemory(&wc, sizeof wc);
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(NULL, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  wc.lpszClassName = "KzuWinClient";
  RegisterClassA(&wc);
  HWND window = CreateWindowA("KzuWinClient", kTitleGbk, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 480, 240,
                              NULL, NULL, instance, NULL);
  ShowWindow(window, show == 0 ? SW_SHOWNORMAL : show);
  UpdateWindow(window);
  write_report(window);

  int seconds = 3;
  char value[16];
  if (GetEnvironmentVariableA("KZU_WINCLIENT_SECONDS", value, sizeof value) > 0) seconds = atoi(value);
  if (seconds > 0) SetTimer(window, 1, (UINT)seconds * 1000u, NULL);
  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
