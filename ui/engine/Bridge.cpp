// The page side of the box: mbQuery in every frame, console lines, document
// ready, and running scripts.
#include <cstring>

#include "ViewEngine.h"

namespace kzuview {
namespace {

// Queries a page may leave unanswered before the oldest is let go. Pages poll
// with codes that nobody answers; without a bound they would pile up.
constexpr std::size_t kMaxPendingQueries = 256;
int64_t nextQueryId = 1;

// Runs at document start in every frame. mbQuery(code, text[, callback]) posts
// to the box and returns a promise of the answer; the callback, when given,
// gets (code, text) as well.
constexpr const char* kBridgeScript = R"JS(
(function () {
  if (window.mbQuery) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  function post(name, value) {
    try { return handlers[name].postMessage(value); } catch (e) { return undefined; }
  }
  window.mbQuery = function (code, text, callback) {
    var sent = post('kzuQuery', [Number(code) | 0, text === undefined || text === null ? '' : String(text)]);
    if (!sent || typeof sent.then !== 'function') return Promise.resolve(undefined);
    return sent.then(function (answer) {
      if (!Array.isArray(answer)) return undefined;
      if (typeof callback === 'function') callback(answer[0], answer[1]);
      return answer[1];
    }, function () { return undefined; });
  };
  var levels = { debug: 0, log: 1, info: 1, warn: 2, error: 3 };
  Object.keys(levels).forEach(function (name) {
    var original = console[name];
    console[name] = function () {
      var text = Array.prototype.map.call(arguments, function (a) {
        if (typeof a === 'string') return a;
        try { return JSON.stringify(a); } catch (e) { return String(a); }
      }).join(' ');
      post('kzuConsole', [levels[name], text, String(location.href), 0]);
      if (original) original.apply(console, arguments);
    };
  });
  // Our windows have no title bar: pages mark the parts that move the window.
  document.addEventListener('mousedown', function (e) {
    var target = e.target && e.target.closest ? e.target : null;
    if (e.button !== 0 || !target || !target.closest('[data-kzu-drag]')) return;
    if (target.closest('button, a, input, select, textarea, [data-kzu-no-drag]')) return;
    post('kzuDrag', 1);
  }, true);
  window.addEventListener('error', function (e) {
    post('kzuConsole', [3, String(e.message), String(e.filename || location.href), e.lineno | 0]);
  });
})();
)JS";

constexpr const char* kReadyScript = "window.webkit.messageHandlers.kzuReady.postMessage(1);";

std::string stringAt(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  char* text = jsc_value_to_string(item);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  g_object_unref(item);
  return result;
}

int32_t intAt(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  int32_t result = jsc_value_to_int32(item);
  g_object_unref(item);
  return result;
}

gboolean onQuery(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  View* view = findView(static_cast<mbWebView>(GPOINTER_TO_INT(data)));
  if (view == nullptr || !jsc_value_is_array(value)) return FALSE;
  int code = intAt(value, 0);
  std::string text = stringAt(value, 1);
  int64_t id = nextQueryId++;
  if (view->pendingQueries.size() >= kMaxPendingQueries) {
    auto oldest = view->pendingQueries.begin();
    webkit_script_message_reply_unref(oldest->second.reply);
    g_object_unref(oldest->second.context);
    view->pendingQueries.erase(oldest);
  }
  view->pendingQueries[id] = {webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  if (view->onQuery != nullptr) view->onQuery(view->id, view->queryParam, nullptr, id, code, text.c_str());
  return TRUE;
}

void onConsole(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  View* view = findView(static_cast<mbWebView>(GPOINTER_TO_INT(data)));
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (view == nullptr || view->onConsole == nullptr || !jsc_value_is_array(value)) return;
  std::string text = stringAt(value, 1);
  std::string source = stringAt(value, 2);
  view->onConsole(view->id, view->consoleParam, intAt(value, 0), text.c_str(), source.c_str(),
                  static_cast<unsigned>(intAt(value, 3)), "");
}

void onReady(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  View* view = findView(static_cast<mbWebView>(GPOINTER_TO_INT(data)));
  if (view != nullptr && view->onReady != nullptr) {
    view->onReady(view->id, view->readyParam, reinterpret_cast<mbWebFrameHandle>(1));
  }
}

void onDrag(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  View* view = findView(static_cast<mbWebView>(GPOINTER_TO_INT(data)));
  if (view == nullptr) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view->window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(view->window), 1, x, y, GDK_CURRENT_TIME);
}

struct ScriptCall {
  mbWebView view;
  mbRunJsCallback runJs = nullptr;
  KzuEvaluateCallback evaluate = nullptr;
  void* param = nullptr;
};

void scriptDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<ScriptCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (call->evaluate != nullptr) {
    if (value != nullptr) {
      char* json = jsc_value_to_json(value, 0);
      call->evaluate(call->param, json != nullptr ? json : "null", nullptr);
      g_free(json);
    } else {
      call->evaluate(call->param, nullptr, error != nullptr ? error->message : "error");
    }
  }
  // Results are not carried back as values; the callback learns the script ran.
  if (call->runJs != nullptr && findView(call->view) != nullptr) call->runJs(call->view, call->param, nullptr, 0);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  delete call;
}

void evaluate(View& view, const std::string& script, ScriptCall* call) {
  webkit_web_view_evaluate_javascript(view.web, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, scriptDone, call);
}

}  // namespace

void installBridge(View& view) {
  gpointer idData = GINT_TO_POINTER(view.id);
  webkit_user_content_manager_register_script_message_handler_with_reply(view.content, "kzuQuery", nullptr);
  webkit_user_content_manager_register_script_message_handler(view.content, "kzuConsole");
  webkit_user_content_manager_register_script_message_handler(view.content, "kzuReady");
  webkit_user_content_manager_register_script_message_handler(view.content, "kzuDrag");
  g_signal_connect(view.content, "script-message-with-reply-received::kzuQuery", G_CALLBACK(onQuery), idData);
  g_signal_connect(view.content, "script-message-received::kzuConsole", G_CALLBACK(onConsole), idData);
  g_signal_connect(view.content, "script-message-received::kzuReady", G_CALLBACK(onReady), idData);
  g_signal_connect(view.content, "script-message-received::kzuDrag", G_CALLBACK(onDrag), idData);

  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* ready = webkit_user_script_new(kReadyScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(view.content, bridge);
  webkit_user_content_manager_add_script(view.content, ready);
  webkit_user_script_unref(bridge);
  webkit_user_script_unref(ready);
}

void releasePendingQueries(View& view) {
  for (auto& [id, pending] : view.pendingQueries) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  view.pendingQueries.clear();
}

}  // namespace kzuview

using namespace kzuview;

KZU_EXPORT void mbResponseQuery(mbWebView id, int64_t queryId, int customMsg, const char* response) {
  View* view = findView(id);
  if (view == nullptr) return;
  auto it = view->pendingQueries.find(queryId);
  if (it == view->pendingQueries.end()) return;
  JSCValue* answer = jsc_value_new_array(it->second.context, G_TYPE_INT, customMsg, G_TYPE_STRING,
                                         response != nullptr ? response : "", G_TYPE_NONE);
  webkit_script_message_reply_return_value(it->second.reply, answer);
  g_object_unref(answer);
  webkit_script_message_reply_unref(it->second.reply);
  g_object_unref(it->second.context);
  view->pendingQueries.erase(it);
}

KZU_EXPORT void mbRunJs(mbWebView id, mbWebFrameHandle, const char* script, mbBool isInClosure,
                        mbRunJsCallback callback, void* param, void*) {
  View* view = findView(id);
  if (view == nullptr || script == nullptr) return;
  std::string text = isInClosure ? std::string("(function(){") + script + "\n})();" : std::string(script);
  evaluate(*view, text, new ScriptCall{id, callback, nullptr, param});
}

KZU_EXPORT void kzuEvaluateScript(mbWebView id, const char* script, KzuEvaluateCallback callback, void* param) {
  View* view = findView(id);
  if (view == nullptr || script == nullptr) {
    if (callback != nullptr) callback(param, nullptr, "no such web view");
    return;
  }
  evaluate(*view, script, new ScriptCall{id, nullptr, callback, param});
}
