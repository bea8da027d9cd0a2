/*
 * Binds the web view engine module at run time and fills the process's one EngineTable.
 * bindEngineModule opens the module file with dlopen only the first time, looks up mbInit by
 * itself on every call, and calls resolveEngineTable right after that first load.
 * resolveEngineTable puts an address for each name of kEngineNames into its slot, copies the used
 * ones into typed entries, and looks up the module's own operations by name.
 * missingEngineFunctions then decides whether the box can run on the result. The file-scope handle
 * and resolve counter are written only by bindEngineModule. The typed entries must be bound before
 * any page calls through engine().
 */
#include "ui/EngineTable.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/Log.h"

namespace kzu::ui {

// Slot i of EngineTable::slots holds the address found for kEngineNames[i], so this order is the
// slot order. slotOf finds each name of KZU_ENGINE_USED in this list when the typed entries are
// set.
const std::array<const char*, kEngineNameCount> kEngineNames = {
    "mbUninit",
    "mbCreateInitSettings",
    "mbSetInitSettings",
    "mbCreateWebView",
    "mbCreateWebViewBindGtkWindow",
    "mbDestroyWebView",
    "mbCreateWebWindow",
    "mbCreateWebWindowEx",
    "mbCreateWebCustomWindow",
    "mbMoveWindow",
    "mbMoveToCenter",
    "mbSetAutoDrawToHwnd",
    "mbGetCaretRect",
    "mbSetAudioMuted",
    "mbIsAudioMuted",
    "mbCreateString",
    "mbCreateStringWithCopy",
    "mbCreateStringWithoutNullTermination",
    "mbDeleteString",
    "mbGetStringLen",
    "mbGetString",
    "mbSetProxy",
    "mbSetDebugConfig",
    "mbNetSetData",
    "mbNetHookRequest",
    "mbNetChangeRequestUrl",
    "mbNetContinueJob",
    "mbNetGetRawHttpHeadInBlinkThread",
    "mbNetGetRawResponseHeadInBlinkThread",
    "mbNetHoldJobToAsynCommit",
    "mbNetCancelRequest",
    "mbNetOnResponse",
    "mbNetSetWebsocketCallback",
    "mbNetSendWsText",
    "mbNetSendWsBlob",
    "mbNetEnableResPacket",
    "mbNetGetPostBody",
    "mbNetCreatePostBodyElements",
    "mbNetFreePostBodyElements",
    "mbNetCreatePostBodyElement",
    "mbNetFreePostBodyElement",
    "mbNetCreateWebUrlRequest",
    "mbNetAddHTTPHeaderFieldToUrlRequest",
    "mbNetStartUrlRequest",
    "mbNetGetHttpStatusCode",
    "mbNetGetRequestMethod",
    "mbNetGetExpectedContentLength",
    "mbNetGetResponseUrl",
    "mbNetCancelWebUrlRequest",
    "mbSetViewProxy",
    "mbNetSetMIMEType",
    "mbNetGetMIMEType",
    "mbNetGetHTTPHeaderField",
    "mbNetSetHTTPHeaderField",
    "mbNetSetHTTPHeaderFieldUtf8",
    "mbSetMouseEnabled",
    "mbSetTouchEnabled",
    "mbSetSystemTouchEnabled",
    "mbSetContextMenuEnabled",
    "mbSetNavigationToNewWindowEnable",
    "mbSetHeadlessEnabled",
    "mbSetDragDropEnable",
    "mbSetDragEnable",
    "mbSetContextMenuItemShow",
    "mbSetHandle",
    "mbSetHandleOffset",
    "mbGetPlatformWindowHandle",
    "mbGetHostHWND",
    "mbSetTransparent",
    "mbSetViewSettings",
    "mbSetCspCheckEnable",
    "mbSetNpapiPluginsEnabled",
    "mbSetMemoryCacheEnable",
    "mbSetCookie",
    "mbSetCookieEnabled",
    "mbSetCookieJarPath",
    "mbSetCookieJarFullPath",
    "mbSetLocalStorageFullPath",
    "mbGetTitle",
    "mbSetWindowTitle",
    "mbSetWindowTitleW",
    "mbGetUrl",
    "mbGetCursorInfoType",
    "mbAddPluginDirectory",
    "mbSetUserAgent",
    "mbSetZoomFactor",
    "mbGetZoomFactor",
    "mbSetDiskCacheEnabled",
    "mbSetDiskCachePath",
    "mbSetDiskCacheLimit",
    "mbSetDiskCacheLimitDisk",
    "mbSetDiskCacheLevel",
    "mbSetResourceGc",
    "mbIsLoading",
    "mbCanGoBackOrForward",
    "mbCanGoBack",
    "mbCanGoForward",
    "mbGetCookie",
    "mbGetCookieOnBlinkThread",
    "mbClearCookie",
    "mbResize",
    "mbGetSize",
    "mbGetWindowRect",
    "mbOnNavigation",
    "mbOnNavigationSync",
    "mbOnCreateView",
    "mbOnDocumentReady",
    "mbOnPaintUpdated",
    "mbOnPaintBitUpdated",
    "mbOnAcceleratedPaint",
    "mbOnLoadUrlBegin",
    "mbOnLoadUrlEnd",
    "mbOnLoadUrlFail",
    "mbOnTitleChanged",
    "mbOnURLChanged",
    "mbOnLoadingFinish",
    "mbOnDownload",
    "mbOnDownloadInBlinkThread",
    "mbOnAlertBox",
    "mbOnConfirmBox",
    "mbOnPromptBox",
    "mbOnNetGetFavicon",
    "mbOnConsole",
    "mbOnClose",
    "mbOnDestroy",
    "mbOnPrinting",
    "mbOnDidCreateScriptContext",
    "mbOnWillReleaseScriptContext",
    "mbOnPluginList",
    "mbOnImageBufferToDataURL",
    "mbGoBack",
    "mbGoForward",
    "mbNavigateAtIndex",
    "mbGetNavigateIndex",
    "mbStopLoading",
    "mbReload",
    "mbPerformCookieCommand",
    "mbEditorSelectAll",
    "mbEditorCopy",
    "mbEditorCut",
    "mbEditorPaste",
    "mbEditorDelete",
    "mbEditorUndo",
    "mbFireMouseEvent",
    "mbFireContextMenuEvent",
    "mbFireMouseWheelEvent",
    "mbFireKeyUpEvent",
    "mbFireKeyDownEvent",
    "mbFireKeyPressEvent",
    "mbFireWindowsMessage",
    "mbSetFocus",
    "mbKillFocus",
    "mbShowWindow",
    "mbLoadURL",
    "mbLoadHtmlWithBaseUrl",
    "mbPostURL",
    "mbGetLockedViewDC",
    "mbUnlockViewDC",
    "mbWake",
    "mbJsToDouble",
    "mbJsToBoolean",
    "mbJsToString",
    "mbJsToWebFrameHandle",
    "mbGetParentWebFrameHandle",
    "mbGetJsValueType",
    "mbJsValueAddRef",
    "mbJsValueDeref",
    "mbOnJsQuery",
    "mbOnJsQueryEx",
    "mbResponseQuery",
    "mbRunJs",
    "mbRunJsSync",
    "mbWebFrameGetMainFrame",
    "mbIsMainFrame",
    "mbSetNodeJsEnable",
    "mbSetDeviceParameter",
    "mbGetContentAsMarkup",
    "mbGetSource",
    "mbGetWindowScreenshotSync",
    "mbGetSourceSync",
    "mbUtilSerializeToMHTML",
    "mbUtilCreateRequestCode",
    "mbUtilIsRegistered",
    "mbUtilPrint",
    "mbUtilBase64Encode",
    "mbUtilBase64EncodeBuffer",
    "mbUtilBase64Decode",
    "mbUtilDecodeURLEscape",
    "mbUtilEncodeURLEscape",
    "mbUtilCreateV8Snapshot",
    "mbUtilPrintToPdf",
    "mbUtilPrintToBitmap",
    "mbUtilScreenshot",
    "mbUtilsSilentPrint",
    "mbPopupDownloadMgr",
    "mbPopupDialogAndDownload",
    "mbDownloadByPath",
    "mbDownloadByUtf8Path",
    "mbGetPdfPageData",
    "mbCreateMemBuf",
    "mbFreeMemBuf",
    "mbPluginListBuilderAddPlugin",
    "mbPluginListBuilderAddMediaTypeToLastPlugin",
    "mbPluginListBuilderAddFileExtensionToLastMediaType",
    "mbEnableHighDPISupport",
    "mbRunMessageLoop",
    "mbExitMessageLoop",
    "mbOnLoadUrlFinish",
    "mbOnLoadUrlHeadersReceived",
    "mbOnDocumentReadyInBlinkThread",
    "mbUtilSetDefaultPrinterSettings",
    "mbGetContentWidth",
    "mbGetContentHeight",
    "mbGetWebViewForCurrentContext",
    "mbRegisterEmbedderCustomElement",
    "mbOnNodeCreateProcess",
    "mbGetGlobalExecByFrame",
    "mbJsToV8Value",
    "mbOnThreadIdle",
    "mbOnBlinkThreadInit",
    "mbCallBlinkThreadAsync",
    "mbCallBlinkThreadSync",
    "mbCallUiThreadSync",
    "mbCallUiThreadAsync",
    "mbSetUserKeyValue",
    "mbGetUserKeyValue",
    "mbGoToOffset",
    "mbGoToIndex",
    "mbEditorRedo",
    "mbEditorUnSelect",
    "mbGetBlinkMainThreadIsolate",
    "mbInsertCSSByFrame",
    "mbWebFrameGetMainWorldScriptContext",
    "mbNetGetReferrer",
    "mbPostToUiThread",
    "mbPostToUiThreadDelay",
    "mbSetEditable",
    "mbSetLanguage",
    "mbQueryState",
    "mbGetProcAddr",
};

namespace {

// Null until the first dlopen succeeds. After that it keeps the same handle for the rest of the
// process, and nothing closes it.
void* moduleHandle = nullptr;
// Raised only when a call loaded the module itself. Binding the same process twice therefore
// leaves it at 1. Read through engineResolveCount.
int resolveCount = 0;

// Linear search by string contents rather than by pointer. It returns kEngineNames.size() when the
// name is not in the list.
std::size_t slotOf(const char* name) {
  for (std::size_t i = 0; i < kEngineNames.size(); ++i) {
    if (std::strcmp(kEngineNames[i], name) == 0) return i;
  }
  return kEngineNames.size();
}

}  // namespace

// Built on first use with every slot and entry null. Tests may fill the typed entries directly
// instead of binding a module.
EngineTable& engine() {
  static EngineTable table;
  return table;
}

// Every name is asked of lookup once, in table order. Only slot hits count towards the result. A
// miss logs just the name at debug level and leaves the slot null.
std::size_t resolveEngineTable(EngineTable& table, const std::function<void*(const char*)>& lookup) {
  std::size_t found = 0;
  for (std::size_t i = 0; i < kEngineNames.size(); ++i) {
    table.slots[i] = lookup(kEngineNames[i]);
    if (table.slots[i] != nullptr) {
      ++found;
    } else {
      kzu::log::debug("ui", "{}", kEngineNames[i]);
    }
  }
// Each used entry is cast from its slot, found by name. A missing function therefore leaves a null
// typed entry rather than failing here.
#define KZU_ENGINE_FROM_SLOT(name) table.name = reinterpret_cast<name##_t>(table.slots[slotOf(#name)]);
  KZU_ENGINE_USED(KZU_ENGINE_FROM_SLOT)
#undef KZU_ENGINE_FROM_SLOT
#define KZU_ENGINE_OWN(name) table.name = reinterpret_cast<name##_t>(lookup(#name));
  KZU_ENGINE_WINDOW(KZU_ENGINE_OWN)
#undef KZU_ENGINE_OWN
  return found;
}

// Only the typed entries are checked, never the slots. Names come in KZU_ENGINE_USED order, then
// the required own operations. Other own operations may stay null, and callers test them before
// use.
std::vector<std::string> missingEngineFunctions(const EngineTable& table) {
  std::vector<std::string> missing;
#define KZU_ENGINE_CHECK(name) \
  if (table.name == nullptr) missing.emplace_back(#name);
  KZU_ENGINE_USED(KZU_ENGINE_CHECK)
  KZU_ENGINE_OWN_REQUIRED(KZU_ENGINE_CHECK)
#undef KZU_ENGINE_CHECK
  return missing;
}

// modulePath matters only to the call that loads the file and to error text. A later call with a
// different path still uses the first module that was loaded.
bool bindEngineModule(const std::filesystem::path& modulePath, std::string* error) {
  bool loadedNow = false;
  if (moduleHandle == nullptr) {
    // The module is never unloaded: pages and posted work point into it.
    moduleHandle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (moduleHandle == nullptr) {
      // dlerror gives the loader's text for this failed dlopen. moduleHandle stays null, so the
      // next call tries to load again.
      if (error != nullptr) *error = dlerror();
      return false;
    }
    loadedNow = true;
  }
  EngineTable& table = engine();
  // mbInit has no slot in the table, so it is looked up again on every call, even after the first
  // load.
  table.mbInit = reinterpret_cast<mbInit_t>(dlsym(moduleHandle, "mbInit"));
  if (table.mbInit == nullptr) {
    if (error != nullptr) *error = "mbInit missing in " + modulePath.string();
    return false;
  }
  if (loadedNow) {
    void* handle = moduleHandle;
    // The lambda holds a copy of the handle, so lookups use exactly the module just opened.
    resolveEngineTable(table, [handle](const char* name) { return dlsym(handle, name); });
    ++resolveCount;
  }
  // A call through an empty slot would end the box without a word.
  std::vector<std::string> missing = missingEngineFunctions(table);
  // The check runs on every call, including those that did not resolve the table. A table that
  // lacks a function fails each time, because resolution never runs again.
  if (!missing.empty()) {
    if (error != nullptr) {
      *error = "界面引擎缺少函数:";
      // The error text lists every missing function, one space before each. For example, lacking
      // mbRunJs and kzuSenderIsLocal gives the prefix followed by " mbRunJs kzuSenderIsLocal".
      for (const std::string& name : missing) *error += " " + name;
    }
    return false;
  }
  return true;
}

int engineResolveCount() { return resolveCount; }

}  // namespace kzu::ui
