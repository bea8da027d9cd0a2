/* The C interface of the web view engine module libkzuview.so.
 *
 * The box binds these functions at run time by name (dlopen + dlsym) and never
 * links the module, so this header holds only types and signatures. Text is
 * UTF-8. A web view is an int handle: 0 means none, the first view is 1.
 * Window handles (KzuWindow) are opaque and only ever handed back to the module.
 *
 * Threads: every function must be called on the thread that called mbInit (the
 * UI thread), except mbPostToUiThread, mbPostToUiThreadDelay,
 * kzuPostToUiThreadFull and kzuWindowPostMessage, which may be called from any
 * thread. Every callback runs on the UI thread.
 *
 * Work posted to the UI thread that is still waiting when the outermost
 * message loop returns is dropped there, never run: kzuPostToUiThreadFull
 * hands its parameter to the destroy function then, so nothing leaks. */
#ifndef KZU_VIEW_API_H
#define KZU_VIEW_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int mbWebView;
typedef int mbBool;
typedef void* mbWebFrameHandle; /* the main frame is (mbWebFrameHandle)1 */
typedef void* mbNetJob;
typedef void* mbJsExecState;
typedef int64_t mbJsValue;
typedef void* KzuWindow;

typedef void (*mbConsoleCallback)(mbWebView view, void* param, int level, const char* message, const char* sourceName,
                                  unsigned sourceLine, const char* stackTrace);
typedef void (*mbJsQueryCallback)(mbWebView view, void* param, mbJsExecState es, int64_t queryId, int customMsg,
                                  const char* request);
/* Returns nonzero to let the window close. */
typedef mbBool (*mbCloseCallback)(mbWebView view, void* param, void* unused);
typedef void (*mbAlertBoxCallback)(mbWebView view, void* param, const char* text);
typedef void (*mbDocumentReadyCallback)(mbWebView view, void* param, mbWebFrameHandle frame);
/* A page asks for a new window (target=_blank, window.open). Returning 0 opens none. */
typedef mbWebView (*mbCreateViewCallback)(mbWebView view, void* param, int navigationType, const char* url,
                                          const void* windowFeatures);
/* Every load of a file:/// address, with that address (percent-encoded as the
 * page wrote it). Answer it with mbNetSetHTTPHeaderFieldUtf8 / mbNetSetData
 * during the call; an unanswered job loads the file from disk. */
typedef mbBool (*mbLoadUrlBeginCallback)(mbWebView view, void* param, const char* url, mbNetJob job);
typedef void (*mbRunJsCallback)(mbWebView view, void* param, mbJsExecState es, mbJsValue value);
typedef void (*mbOnCallUiThread)(mbWebView view, void* param);

/* ---- engine functions (names as the box's table has them) ---------------- */
/* What mbInit may be given (or NULL). Folders are UTF-8 paths; the web engine
 * keeps its site data and its cache there. NULL folders (or no settings) keep
 * nothing on disk. */
typedef struct KzuViewSettings {
  const char* dataDirectory;
  const char* cacheDirectory;
} KzuViewSettings;
typedef mbBool (*mbInit_t)(const void* settings); /* a KzuViewSettings*; nonzero when a display is open */
typedef int (*mbRunMessageLoop_t)(void);
typedef void (*mbExitMessageLoop_t)(void);
typedef mbWebView (*mbCreateWebCustomWindow_t)(KzuWindow parent, uint32_t style, uint32_t styleEx, int x, int y,
                                               int width, int height);
typedef void (*mbDestroyWebView_t)(mbWebView view);
typedef void (*mbSetWindowTitle_t)(mbWebView view, const char* title);
typedef void (*mbOnConsole_t)(mbWebView view, mbConsoleCallback callback, void* param);
typedef void (*mbOnJsQuery_t)(mbWebView view, mbJsQueryCallback callback, void* param);
typedef void (*mbOnClose_t)(mbWebView view, mbCloseCallback callback, void* param);
typedef void (*mbOnAlertBox_t)(mbWebView view, mbAlertBoxCallback callback, void* param);
typedef void (*mbOnDocumentReady_t)(mbWebView view, mbDocumentReadyCallback callback, void* param);
typedef void (*mbOnCreateView_t)(mbWebView view, mbCreateViewCallback callback, void* param);
typedef void (*mbOnLoadUrlBegin_t)(mbWebView view, mbLoadUrlBeginCallback callback, void* param);
typedef void (*mbLoadURL_t)(mbWebView view, const char* url);
typedef void (*mbLoadHtmlWithBaseUrl_t)(mbWebView view, const char* html, const char* baseUrl);
typedef void (*mbShowWindow_t)(mbWebView view, mbBool show);
typedef KzuWindow (*mbGetPlatformWindowHandle_t)(mbWebView view);
typedef mbWebFrameHandle (*mbWebFrameGetMainFrame_t)(mbWebView view);
typedef mbBool (*mbIsMainFrame_t)(mbWebView view, mbWebFrameHandle frame);
typedef void (*mbRunJs_t)(mbWebView view, mbWebFrameHandle frame, const char* script, mbBool isInClosure,
                          mbRunJsCallback callback, void* param, void* unused);
typedef void (*mbResponseQuery_t)(mbWebView view, int64_t queryId, int customMsg, const char* response);
typedef void (*mbPostToUiThread_t)(mbOnCallUiThread callback, void* param);
typedef void (*mbPostToUiThreadDelay_t)(mbOnCallUiThread callback, void* param, int64_t delayMs);
typedef void (*mbSetTransparent_t)(mbWebView view, mbBool transparent);
typedef void (*mbSetCspCheckEnable_t)(mbWebView view, mbBool enable);
typedef void (*mbNetSetData_t)(mbNetJob job, const void* data, int length);
typedef void (*mbNetSetHTTPHeaderFieldUtf8_t)(mbNetJob job, const char* name, const char* value, mbBool response);
typedef void (*mbMoveWindow_t)(mbWebView view, int x, int y, int width, int height);
typedef void (*mbMoveToCenter_t)(mbWebView view);
typedef const char* (*mbGetUrl_t)(mbWebView view);

/* ---- window operations of our own (what Windows did with window handles) -- */
typedef struct KzuRect {
  int x, y, width, height;
} KzuRect;
/* A window message hook: return nonzero when handled (result in *result). */
typedef mbBool (*KzuWindowMessageHook)(KzuWindow window, void* param, unsigned msg, uint64_t wParam, int64_t lParam,
                                       int64_t* result);
/* Called with the PNG path and whether it was written. */
typedef void (*KzuSnapshotCallback)(void* param, mbBool ok);
/* Called with the script's result as JSON text (NULL on an error, then error is set). */
typedef void (*KzuEvaluateCallback)(void* param, const char* resultJson, const char* error);

typedef mbBool (*kzuWindowGetRect_t)(KzuWindow window, KzuRect* rect);
typedef void (*kzuWindowMove_t)(KzuWindow window, int x, int y);
typedef void (*kzuWindowResize_t)(KzuWindow window, int width, int height);
typedef void (*kzuScreenSize_t)(int* width, int* height);
/* owner NULL ends the owned state. An owned window stays above its owner. */
typedef void (*kzuWindowSetOwner_t)(KzuWindow window, KzuWindow owner);
typedef void (*kzuWindowEnable_t)(KzuWindow window, mbBool enable);
typedef mbBool (*kzuWindowIsEnabled_t)(KzuWindow window);
typedef void (*kzuWindowMinimize_t)(KzuWindow window);
/* Queues a message for the window's hook; KZU_WM_CLOSE not taken by the hook
 * closes the window through the view's close callback. Any thread. */
typedef void (*kzuWindowPostMessage_t)(KzuWindow window, unsigned msg, uint64_t wParam, int64_t lParam);
typedef void (*kzuWindowSetMessageHook_t)(KzuWindow window, KzuWindowMessageHook hook, void* param);
typedef mbBool (*kzuWindowSetIconPng_t)(KzuWindow window, const void* png, size_t size);
typedef void (*kzuSnapshotPng_t)(mbWebView view, const char* path, KzuSnapshotCallback callback, void* param);
typedef void (*kzuEvaluateScript_t)(mbWebView view, const char* script, KzuEvaluateCallback callback, void* param);
/* A modal warning dialog (the stand-in for a message box). */
typedef void (*kzuShowWarning_t)(const char* title, const char* text);
/* The smallest size the window may be given (by the box or the window manager). */
typedef void (*kzuWindowSetMinSize_t)(KzuWindow window, int width, int height);
/* Brings the window forward: restored when minimised, raised and focused.
 * `token` is the activation token (Wayland) or startup id (X11) the request
 * came with, or NULL/empty; without one a desktop may only mark the window. */
typedef void (*kzuWindowPresent_t)(KzuWindow window, const char* token);
/* Puts UTF-8 text on the desktop's clipboard (Ctrl+V); nonzero when done. */
typedef mbBool (*kzuSetClipboardText_t)(const char* text);

/* Frees a posted parameter; called exactly once, on the UI thread. */
typedef void (*KzuDestroyNotify)(void* param);
/* As mbPostToUiThread (delayMs < 0) or mbPostToUiThreadDelay (delayMs >= 0),
 * and destroy(param) follows once the callback has run, or instead of it when
 * it never runs. destroy may be NULL. Any thread. */
typedef void (*kzuPostToUiThreadFull_t)(mbOnCallUiThread callback, void* param, int64_t delayMs,
                                        KzuDestroyNotify destroy);
/* Which frame sent the query or alert that is being delivered to `view` right
 * now: nonzero for a local page of the box (an address of the module's local
 * scheme, that is a file:/// address of the main folder, or a page loaded with
 * such a base), zero for anything else (http, https, about:blank, data: ...).
 * The module learns the address where a page's scripts cannot reach it.
 * Outside a query or alert callback of `view` the answer is zero. */
typedef mbBool (*kzuSenderIsLocal_t)(mbWebView view);

#define KZU_WM_CLOSE 0x0010u

#ifdef __cplusplus
}
#endif

#endif /* KZU_VIEW_API_H */
