// file:/// loads of the pages travel on a scheme of our own, so every one of
// them reaches the box's load-URL-begin hook with its original address.
#include <string>
#include <utility>
#include <vector>

#include "ui/engine/ViewEngine.h"

namespace kzu::view {
namespace {

// What the hook answered for one request.
struct Job {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string data;
  bool answered = false;
};

// shared: the box answered, so our pages (opaque origins, as file: pages
// have) may read it with fetch; files from disk keep the usual file: rule.
void finishWithBytes(WebKitURISchemeRequest* request, std::string bytes, const std::string& contentType,
                     const std::vector<std::pair<std::string, std::string>>& headers, bool shared) {
  auto size = static_cast<gint64>(bytes.size());
  GBytes* body = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  if (!contentType.empty()) webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  SoupMessageHeaders* soupHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Pages of the web cannot load this scheme at all.
  if (shared) soup_message_headers_replace(soupHeaders, "Access-Control-Allow-Origin", "*");
  if (!contentType.empty()) soup_message_headers_replace(soupHeaders, "Content-Type", contentType.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_replace(soupHeaders, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soupHeaders);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// What the engine does with an address nobody answered: the file on disk.
void loadFromDisk(WebKitURISchemeRequest* request, const std::string& fileUrl) {
  GError* error = nullptr;
  char* path = g_filename_from_uri(fileUrl.c_str(), nullptr, &error);
  gchar* contents = nullptr;
  gsize length = 0;
  if (path != nullptr && g_file_get_contents(path, &contents, &length, &error)) {
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(path, reinterpret_cast<const guchar*>(contents), length, &uncertain);
    gchar* mime = g_content_type_get_mime_type(type);
    finishWithBytes(request, std::string(contents, length), mime != nullptr ? mime : "", {}, false);
    g_free(mime);
    g_free(type);
    g_free(contents);
  } else {
    GError* notFound =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", error != nullptr ? error->message : "not found");
    webkit_uri_scheme_request_finish_error(request, notFound);
    g_error_free(notFound);
  }
  if (error != nullptr) g_error_free(error);
  g_free(path);
}

void onLocalRequest(WebKitURISchemeRequest* request, gpointer) {
  std::string fileUrl = fromLocalScheme(webkit_uri_scheme_request_get_uri(request));
  View* view = findView(webkit_uri_scheme_request_get_web_view(request));
  Job job;
  if (view != nullptr && view->onLoadUrlBegin != nullptr) {
    view->onLoadUrlBegin(view->id, view->loadUrlBeginParam, fileUrl.c_str(), &job);
  }
  if (!job.answered) {
    loadFromDisk(request, fileUrl);
    return;
  }
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  for (auto& [name, value] : job.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) contentType = value;
    else if (g_ascii_strcasecmp(name.c_str(), "Content-Length") != 0) headers.emplace_back(name, value);
  }
  finishWithBytes(request, std::move(job.data), contentType, headers, true);
}

}  // namespace

std::string toLocalScheme(const std::string& url) {
  if (url.rfind("file:", 0) == 0) return kLocalScheme + url.substr(4);
  return url;
}

std::string fromLocalScheme(const std::string& url) {
  std::string prefix = std::string(kLocalScheme) + ":";
  if (url.rfind(prefix, 0) == 0) return "file:" + url.substr(prefix.size());
  return url;
}

void registerLocalScheme() {
  static bool done = false;
  if (done) return;
  done = true;
  WebKitWebContext* context = webContext();
  webkit_web_context_register_uri_scheme(context, kLocalScheme, onLocalRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Like file: pages of the web may not reach it; our own pages may fetch it.
  webkit_security_manager_register_uri_scheme_as_local(security, kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);
}

}  // namespace kzu::view

using namespace kzu::view;

KZU_EXPORT void mbNetSetHTTPHeaderFieldUtf8(mbNetJob handle, const char* name, const char* value, mbBool) {
  if (handle == nullptr || name == nullptr) return;
  static_cast<Job*>(handle)->headers.emplace_back(name, value != nullptr ? value : "");
}

KZU_EXPORT void mbNetSetData(mbNetJob handle, const void* data, int length) {
  if (handle == nullptr) return;
  auto* job = static_cast<Job*>(handle);
  job->data.assign(static_cast<const char*>(data), data != nullptr && length > 0 ? std::size_t(length) : 0);
  job->answered = true;
}
