#include "AsyncHttp.h"

namespace dl {

struct AsyncHttp::Shared {};

AsyncHttp::AsyncHttp(int) : shared_(std::make_shared<Shared>()) {}
AsyncHttp::~AsyncHttp() = default;
void AsyncHttp::setHeaders(const HttpHeaders&) {}
void AsyncHttp::setOptions(const HttpRequestOptions&) {}
void AsyncHttp::start() {}
void AsyncHttp::stop() {}
void AsyncHttp::get(const std::string& url, HttpCallback callback, const HttpHeaders& headers) {
  submit({HttpMethod::Get, url, {}, std::move(callback), headers, {}});
}
void AsyncHttp::post(const std::string& url, const std::string& body, HttpCallback callback,
                     const HttpHeaders& headers) {
  submit({HttpMethod::Post, url, body, std::move(callback), headers, {}});
}
void AsyncHttp::postJson(const std::string& url, const HttpHeaders& members, HttpCallback callback,
                         const HttpHeaders& headers) {
  post(url, buildJson(members), std::move(callback), headers);
}
void AsyncHttp::submit(HttpRequest request) {
  if (request.callback) request.callback(HttpError::InitFailed, 0, {});
}
HttpResult AsyncHttp::request(const HttpRequest&, const std::vector<std::string>&) {
  return {HttpError::InitFailed, 0, {}, {}};
}
std::string AsyncHttp::buildJson(const HttpHeaders&) { return "{}"; }
std::vector<std::string> AsyncHttp::headerLines() const { return {}; }

}  // namespace dl
