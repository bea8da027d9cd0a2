/*
 * Owns the session's networking objects behind mutex_. Start creates the TCP service with one I/O
 * worker, plus the connector thread, once. _connect builds each connection from copies of them.
 * Stop moves all three out under the lock and shuts them down outside it. Connection and
 * SetConnection share the current connection, which CloseConnection asks to disconnect.
 */
#include "lib/launcher_process/vad/login/socket/BaseSK.h"

#include <exception>

#include "lib/launcher_process/vad/common/LogLine.h"
#include "lib/launcher_process/vad/common/UITips.h"
#include "net/wrapper/ConnectionBuilder.h"

BaseSK::~BaseSK() { Stop(); }

void BaseSK::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (service_) return;
  service_ = kzu::net::IOThreadTcpService::Create();
  service_->startWorkerThread(1);
  connector_ = kzu::net::AsyncConnector::Create();
  connector_->startWorkerThread();
}

void BaseSK::Stop() {
  kzu::net::IOThreadTcpService::Ptr service;
  kzu::net::AsyncConnector::Ptr connector;
  kzu::net::TcpConnection::Ptr connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving the objects out under the lock and stopping them after it keeps the lock free while
    // the threads shut down, and leaves the members empty so a later Start creates fresh ones.
    service = std::move(service_);
    connector = std::move(connector_);
    connection = std::move(connection_);
  }
  if (connection) connection->postDisConnect();
  if (connector) connector->stopWorkerThread();
  if (service) service->stopWorkerThread();
}

void BaseSK::_connect(const std::string& host, int port, std::function<void(kzu::net::TcpConnection::Ptr)> onConnected,
                      std::function<void()> onFailed) {
  KZU_LOGI("连接登录网关 {}:{}", host, port);
  kzu::gate::UITips::showUITipsGBK("新建连接：" + host + ":" + std::to_string(port));
  kzu::net::IOThreadTcpService::Ptr service;
  kzu::net::AsyncConnector::Ptr connector;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    service = service_;
    connector = connector_;
  }
  // Without Start, or with a port outside 1..65535 that uint16_t cannot hold, onFailed runs here
  // on the caller's thread, not on a network thread.
  if (!service || !connector || port <= 0 || port > 65535) {
    onFailed();
    return;
  }
  try {
    kzu::net::wrapper::ConnectionBuilder()
        .setService(service)
        .setConnector(connector)
        .setAddress(host, static_cast<uint16_t>(port))
        .setTimeout(std::chrono::milliseconds(kConnectTimeoutMs))
        .setMaxRecvBufferSize(kMaxRecvBufferSize)
        .setFailedCallback(onFailed)
        .addEnterCallback(std::move(onConnected))
        .asyncConnect();
  } catch (const std::exception& e) {
    // A builder that throws is also reported through onFailed, so the caller still learns of the
    // failure.
    KZU_LOGE("连接失败: {}", e.what());
    onFailed();
  }
}

void BaseSK::CloseConnection() {
  auto connection = Connection();
  if (connection) connection->postDisConnect();
}

kzu::net::TcpConnection::Ptr BaseSK::Connection() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connection_;
}

void BaseSK::SetConnection(kzu::net::TcpConnection::Ptr connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  connection_ = std::move(connection);
}
