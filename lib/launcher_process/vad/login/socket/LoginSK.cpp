#include "LoginSK.h"

#include "LogLine.h"

namespace {

// The session's connection as the socket sees it.
class NetGateLink : public GateLink {
 public:
  explicit NetGateLink(kzu::net::TcpConnection::Ptr connection) : connection_(std::move(connection)) {}
  void Send(std::string bytes, std::function<void()> sent) override {
    connection_->send(std::move(bytes), std::move(sent));
  }
  void Close() override { connection_->postDisConnect(); }

 private:
  kzu::net::TcpConnection::Ptr connection_;
};

}  // namespace

void LoginSK::Content_Login(const std::string& host, int port, std::function<void(bool)> result) {
  // One gate connection per session: a new login replaces the old connection.
  CloseConnection();
  std::weak_ptr<BaseSK> weak = weak_from_this();
  _connect(
      host, port,
      [weak, result](kzu::net::TcpConnection::Ptr connection) {
        auto self = std::static_pointer_cast<LoginSK>(weak.lock());
        if (!self) {
          connection->postDisConnect();
          return;
        }
        self->OnConnected(connection);
        if (result) result(true);
      },
      [result] {
        KZU_LOGE("connect failed eeeee 链接出错了");
        if (result) result(false);
      });
}

void LoginSK::OnConnected(const kzu::net::TcpConnection::Ptr& connection) {
  // Text the previous connection left without its '!' is not this gate's.
  queue_->Clear();
  SetConnection(connection);
  std::weak_ptr<BaseSK> weak = weak_from_this();
  connection->setDataCallback([weak](kzu::base::BasePacketReader& reader) {
    std::string_view data(reader.currentBuffer(), reader.getLeft());
    reader.skipAll();
    if (auto self = std::static_pointer_cast<LoginSK>(weak.lock())) self->_readerRecvDataQueue(data);
  });
  connection->setDisConnectCallback([weak](kzu::net::TcpConnection::Ptr closed) {
    if (auto self = std::static_pointer_cast<LoginSK>(weak.lock())) self->OnDisconnected(closed);
  });
  if (dataMessage_) {
    dataMessage_->Socket()->SetConnection(std::make_shared<NetGateLink>(connection));
    dataMessage_->OnConnected();
    dataMessage_->SendHandshake();
  }
}

void LoginSK::OnDisconnected(const kzu::net::TcpConnection::Ptr& connection) {
  KZU_LOGI("登录网关连接已断开");
  if (Connection() == connection) {
    SetConnection(nullptr);
    if (dataMessage_) dataMessage_->Socket()->SetConnection(nullptr);
  }
}

void LoginSK::_readerRecvDataQueue(std::string_view data) {
  KZU_LOGI("收到数据 {} 字节", data.size());
  if (!queue_->Append(data)) {
    KZU_LOGE("网关数据超过 {} 字节仍无包尾, 断开连接", RecvDataQueue::kDefaultPendingCap);
    // Nothing of this read is acted on, and nothing is left for the next
    // connection to hand on as if its own gate had sent it.
    queue_->Clear();
    CloseConnection();
    return;
  }
  std::string packet;
  while (queue_->Pop(packet)) {
    if (dataMessage_) dataMessage_->DecodeMessagePacket(packet);
  }
}
