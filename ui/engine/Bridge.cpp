// The page side of the box: mbQuery in every frame, console lines, document
// ready, and running scripts.
#include <cstring>

#include "ui/engine/ViewEngine.h"

namespace kzu::view {
namespace {

// Queries a page may leave unanswered before the oldest is let go. Pages poll
// with codes that nobody answers; without a bound they would pile up.
constexpr std::size_t kMaxPendingQueries = 256;
// One counter for all views: ids start at 1 and only rise, so an id never repeats while the
// program runs.
int64_t nextQueryId = 1;

// The script world of the bridge's own half. A page's scripts live in the main
// world and cannot reach this one: what it reads (the frame's address) and the
// message handlers it posts to are out of their reach.
constexpr const char* kBridgeWorld = "kzu-bridge";

// Runs at document start in every frame, in the page's world. mbQuery(code,
// text[, callback]) hands the query to the bridge's own world and returns a
// promise of the answer; the callback, when given, gets (code, text) as well.
// alert(text) is a command to the box and goes the same way.
constexpr const char* kPageScript = R"JS(
(function () {
  if (window.mbQuery) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var waiting = {};
  var nextId = 1;
  function toBridge(message) {
    document.dispatchEvent(new CustomEvent('kzu-bridge-out', { detail: JSON.stringify(message) }));
  }
  document.addEventListener('kzu-bridge-in', function (e) {
    var answer;
    try { answer = JSON.parse(e.detail); } catch (x) { return; }
    var done = waiting[answer[0]];
    if (!done) return;
    delete waiting[answer[0]];
    done(answer.length === 3 ? [answer[1], answer[2]] : undefined);
  });
  window.mbQuery = function (code, text, callback) {
    var id = nextId++;
    var answered = new Promise(function (resolve) { waiting[id] = resolve; });
    toBridge(['query', id, Number(code) | 0, text === undefined || text === null ? '' : String(text)]);
    return answered.then(function (answer) {
      if (!Array.isArray(answer)) return undefined;
      if (typeof callback === 'function') callback(answer[0], answer[1]);
      return answer[1];
    });
  };
  window.alert = function (text) { toBridge(['alert', text === undefined ? '' : String(text)]); };
  function post(name, value) {
    try { handlers[name].postMessage(value); } catch (e) {}
  }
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
  window.addEventListener('error', function (e) {
    post('kzuConsole', [3, String(e.message), String(e.filename || location.href), e.lineno | 0]);
  });
})();
)JS";

// The bridge's own half, in its world, in every frame: it adds the frame's
// address to what the page hands over and carries answers back.
constexpr const char* kWorldScript = R"JS(
(function () {
  var handlers = window.webkit.messageHandlers;
  function answer(id, reply) {
    var message = Array.isArray(reply) ? [id, reply[0] | 0, String(reply[1])] : [id];
    document.dispatchEvent(new CustomEvent('kzu-bridge-in', { detail: JSON.stringify(message) }));
  }
  document.addEventListener('kzu-bridge-out', function (e) {
    var message;
    try { message = JSON.parse(e.detail); } catch (x) { return; }
    if (!Array.isArray(message)) return;
    var from = String(location.href);
    if (message[0] === 'query') {
      var id = message[1];
      handlers.kzuQuery.postMessage([message[2] | 0, String(message[3]), from]).then(
        function (reply) { answer(id, reply); }, function () { answer(id); });
    } else if (message[0] === 'alert') {
      handlers.kzuAlert.postMessage([String(message[1]), from]);
    }
  }, true);
  // Our windows have no title bar: pages mark the parts that move the window.
  document.addEventListener('mousedown', function (e) {
    var target = e.target && e.target.closest ? e.target : null;
    if (!e.isTrusted || e.button !== 0 || !target || !target.closest('[data-kzu-drag]')) return;
    if (target.closest('button, a, input, select, textarea, [data-kzu-no-drag]')) return;
    handlers.kzuDrag.postMessage(1);
  }, true);
})();
)JS";

// Document end of the top frame, in the bridge's world: pages cannot fake it.
constexpr const char* kReadyScript = "window.webkit.messageHandlers.kzuReady.postMessage(1);";

// The sender of the query or alert being delivered right now (UI thread only).
struct Sender {
  // Outside any delivery the sender is view 0 and not local, so kzuSenderIsLocal answers 0.
  mbWebView view = 0;
  bool local = false;
};
Sender currentSender;

// Sets the sender for the length of one delivery to the box.
class SenderScope {
 public:
  // The previous sender is kept and put back on exit, so a delivery nested inside another restores
  // the outer one.
  SenderScope(mbWebView view, bool local) : saved_(currentSender) { currentSender = {view, local}; }
  ~SenderScope() { currentSender = saved_; }
  SenderScope(const SenderScope&) = delete;
  SenderScope& operator=(const SenderScope&) = delete;

 private:
  Sender saved_;
};

std::string stringAt(JSCValue* array, unsigned index) {
  // Both the returned C string and the item's reference are released before returning.
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  char* text = jsc_value_to_string(item);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  g_object_unref(item);
  return result;
}

int32_t intAt(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  // jsc_value_to_int32 applies JavaScript's int32 conversion to whatever value sits at that index.
  int32_t result = jsc_value_to_int32(item);
  g_object_unref(item);
  return result;
}

gboolean onQuery(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  // The view id travels as the signal's data; a view closed since registration is found no more
  // and the message is refused.
  View* view = findView(static_cast<mbWebView>(GPOINTER_TO_INT(data)));
  if (view == nullptr || !jsc_value_is_array(value)) return FALSE;
  int code = intAt(value, 0);
  std::string text = stringAt(value, 1);
  // The third element is the frame address added by the bridge's own world, not by the page.
  bool local = isLocalAddress(stringAt(value, 2));
  int64_t id = nextQueryId++;
  // At 256 pending queries, the entry at begin() is released before the new one is stored, so the
  // map never goes beyond the bound.
  if (view->pendingQueries.size() >= kMaxPendingQueries) {
    auto oldest = view->pendingQueries.begin();
    webkit_script_message_reply_unref(oldest->second.reply);
    g_object_unref(oldest->second.context);
    view->pendingQueries.erase(oldest);
  }
  // The reply is referenced so it can be answered after this handler returns. The context is kept
  // because mbResponseQuery builds the answer array in it.
  view->pendingQueries[id] = {webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // Without an onQuery handler the query stays pending until it is answered, evicted or released.
  if (view->onQuery != nullptr) {
    SenderScope sender(view->id, local);
    // No execution state is passed; the page keeps only the numeric id to answer with.
    view->onQuery(view->id, view->queryParam, nullptr, id, code, text.c_str());
  }
  // TRUE marks the reply as taken, to be answered later through mbResponseQuery.
  return TRUE;
}

void onAlertMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  View* view = findView(static_cast<mbWebView>(GPOINTER_TO_INT(data)));
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (view == nullptr || !jsc_value_is_array(value)) return;
  std::string text = stringAt(value, 0);
  // The second element is the frame address from the bridge world; it decides the alert's sender
  // for the handler.
  deliverAlert(*view, text.c_str(), isLocalAddress(stringAt(value, 1)));
}

void onConsole(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  View* view = findView(static_cast<mbWebView>(GPOINTER_TO_INT(data)));
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (view == nullptr || view->onConsole == nullptr || !jsc_value_is_array(value)) return;
  std::string text = stringAt(value, 1);
  std::string source = stringAt(value, 2);
  // The order follows the page script's console message: level, text, source and line. The
  // trailing "" fills the last string parameter.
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
  // The pointer position is read in screen coordinates and handed to GTK as the start of a move
  // with button 1.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(view->window), 1, x, y, GDK_CURRENT_TIME);
}

// Exactly one of runJs and evaluate is set by the exported callers. The object lives until
// scriptDone deletes it.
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
  // The evaluate callback gets either JSON text or an error message; "null" stands in when the
  // JSON conversion yields nothing.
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
  // The call object is freed after both callbacks, whichever of them was set.
  delete call;
}

void evaluate(View& view, const std::string& script, ScriptCall* call) {
  // The script runs in the page's main world, and its length is passed explicitly.
  webkit_web_view_evaluate_javascript(view.web, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, scriptDone, call);
}

}  // namespace

void installBridge(View& view) {
  // Each handler looks the view up again by this id, so messages arriving for a destroyed view are
  // ignored.
  gpointer idData = GINT_TO_POINTER(view.id);
  WebKitUserContentManager* content = view.content;
  // Queries, alerts, document ready and window drags are taken only from the
  // bridge's world; console lines may come from anywhere.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "kzuQuery", kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "kzuAlert", kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "kzuReady", kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "kzuDrag", kBridgeWorld);
  // Console lines are registered in the default world because the page script, which forwards
  // them, runs in the main world.
  webkit_user_content_manager_register_script_message_handler(content, "kzuConsole");
  g_signal_connect(content, "script-message-with-reply-received::kzuQuery", G_CALLBACK(onQuery), idData);
  g_signal_connect(content, "script-message-received::kzuAlert", G_CALLBACK(onAlertMessage), idData);
  g_signal_connect(content, "script-message-received::kzuReady", G_CALLBACK(onReady), idData);
  g_signal_connect(content, "script-message-received::kzuDrag", G_CALLBACK(onDrag), idData);
  g_signal_connect(content, "script-message-received::kzuConsole", G_CALLBACK(onConsole), idData);

  // The page script and the world script are injected at document start in every frame, one in
  // each world; the ready script is injected only at the end of the top frame's document.
  WebKitUserScript* scripts[] = {
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
      webkit_user_script_new_for_world(kWorldScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr),
      webkit_user_script_new_for_world(kReadyScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kBridgeWorld, nullptr, nullptr)};
  for (WebKitUserScript* script : scripts) {
    webkit_user_content_manager_add_script(content, script);
    // The content manager holds its own reference after add_script, so dropping ours here leaves
    // the scripts installed.
    webkit_user_script_unref(script);
  }
}

bool isLocalAddress(const std::string& address) {
  const std::string prefix = std::string(kLocalScheme) + ":";
  // The match ignores case and needs at least one character after the colon, so the bare scheme
  // and colon do not count as local.
  return address.size() > prefix.size() && g_ascii_strncasecmp(address.c_str(), prefix.c_str(), prefix.size()) == 0;
}

void deliverAlert(View& view, const char* text, bool local) {
  if (view.onAlert == nullptr) return;
  SenderScope sender(view.id, local);
  // A null text reaches the handler as "".
  view.onAlert(view.id, view.alertParam, text != nullptr ? text : "");
}

void releasePendingQueries(View& view) {
  // Every held reply and context reference is dropped, and the pending queries get no answer
  // afterwards.
  for (auto& [id, pending] : view.pendingQueries) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  view.pendingQueries.clear();
}

}  // namespace kzu::view

using namespace kzu::view;

// An unknown or already answered id does nothing, so a second answer to the same query is ignored.
KZU_EXPORT void mbResponseQuery(mbWebView id, int64_t queryId, int customMsg, const char* response) {
  View* view = findView(id);
  if (view == nullptr) return;
  auto it = view->pendingQueries.find(queryId);
  if (it == view->pendingQueries.end()) return;
  // The array [customMsg, response] is what the world script reads as reply[0] and reply[1] before
  // passing them to the page.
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
  // The newline before "})();" keeps a trailing line comment in the script from swallowing the
  // closing of the wrapper.
  std::string text = isInClosure ? std::string("(function(){") + script + "\n})();" : std::string(script);
  evaluate(*view, text, new ScriptCall{id, callback, nullptr, param});
}

KZU_EXPORT mbBool kzuSenderIsLocal(mbWebView id) {
  // Answers 1 only during a delivery to this same view whose sender was local; id 0 always answers
  // 0.
  return id != 0 && currentSender.view == id && currentSender.local ? 1 : 0;
}

KZU_EXPORT void kzuEvaluateScript(mbWebView id, const char* script, KzuEvaluateCallback callback, void* param) {
  View* view = findView(id);
  if (view == nullptr || script == nullptr) {
    // A missing view or script is reported at once, before any evaluation begins.
    if (callback != nullptr) callback(param, nullptr, "no such web view");
    return;
  }
  evaluate(*view, script, new ScriptCall{id, nullptr, callback, param});
}
