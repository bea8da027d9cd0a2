/*
 * Runs one login gate session as a series of generations. NewGeneration raises the counter under
 * sessionMutex_, drops the current connection and clears the receive queue. Every connect, data
 * and disconnect callback carries the generation it was made for, plus a weak reference to the
 * session. Each callback compares that generation with the current one under the lock and ignores
 * the event when they differ. Received bytes are cut into packets while the lock is held, and the
 * packets go to DataMessage only after it is released.
 */
#include "lib/launcher_process/vad/login/socket/LoginSK.h"

#include <vector>

#include "lib/launcher_process/vad/common/LogLine.h"

namespace {

// The session's connection as the socket sees it.
class NetGateLink : public kzu::gate::GateLink {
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

LoginSK::State LoginSK::GetState() const {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  return state_;
}

uint64_t LoginSK::NewGeneration(State state) {
  kzu::net::TcpConnection::Ptr old;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    // Raising the counter first means that any callback already in flight from the old connection
    // sees a newer generation and does nothing.
    generation = ++generation_;
    state_ = state;
    old = Connection();
    SetConnection(nullptr);
    if (dataMessage_) dataMessage_->Socket()->SetConnection(nullptr);
    queue_->Clear();
  }
  // The old connection is closed and the waiting requests are failed only after the lock is
  // released. The old connection's OnDisconnected then finds a stale generation and returns.
  if (old) old->postDisConnect();
  if (dataMessage_) dataMessage_->OnConnectionLost();
  return generation;
}

void LoginSK::Content_Login(const std::string& host, int port, std::function<void(bool)> result) {
  // One gate connection per session: a new login replaces the old one, even
  // one that is still connecting.
  const uint64_t generation = NewGeneration(State::Connecting);
  std::weak_ptr<BaseSK> weak = weak_from_this();
  _connect(
      host, port,
      [weak, generation, result](kzu::net::TcpConnection::Ptr connection) {
        // If the session is gone by the time the connect completes, nobody can use the connection,
        // so it is closed and the attempt reports false.
        auto self = std::static_pointer_cast<LoginSK>(weak.lock());
        if (!self) {
          connection->postDisConnect();
          if (result) result(false);
          return;
        }
        self->OnConnected(generation, connection, result);
      },
      [weak, generation, result] {
        KZU_LOGE("connect failed eeeee 链接出错了");
        // State changes only when this attempt is still current. Even so, result(false) always
        // runs, even if the session no longer exists.
        if (auto self = std::static_pointer_cast<LoginSK>(weak.lock())) self->OnConnectFailed(generation);
        if (result) result(false);
      });
}

void LoginSK::Logout() { NewGeneration(State::Disconnected); }

void LoginSK::OnConnectFailed(uint64_t generation) {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  if (generation == generation_) state_ = State::Disconnected;
}

void LoginSK::OnConnected(uint64_t generation, const kzu::net::TcpConnection::Ptr& connection,
                          const std::function<void(bool)>& result) {
  bool current;
  {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    // The connection is installed only if no login or logout started after this connect was
    // issued.
    current = generation == generation_;
    if (current) {
      SetConnection(connection);
      state_ = State::Connected;
      // Text the previous connection left without its '!' is not this gate's.
      queue_->Clear();
      if (dataMessage_) dataMessage_->Socket()->SetConnection(std::make_shared<NetGateLink>(connection));
    }
  }
  if (!current) {
    KZU_LOGI("连接建立时已有新的登录, 关闭这条旧连接");
    connection->postDisConnect();
    if (result) result(false);
    return;
  }
  std::weak_ptr<BaseSK> weak = weak_from_this();
  connection->setDataCallback([weak, generation](kzu::base::BasePacketReader& reader) {
    // The whole buffer is taken and skipped on each call, so the reader keeps nothing. The bytes
    // are tagged with this connection's generation so that Receive can drop them once the
    // connection is stale.
    std::string_view data(reader.currentBuffer(), reader.getLeft());
    reader.skipAll();
    if (auto self = std::static_pointer_cast<LoginSK>(weak.lock())) self->Receive(generation, data);
  });
  connection->setDisConnectCallback([weak, generation](kzu::net::TcpConnection::Ptr) {
    if (auto self = std::static_pointer_cast<LoginSK>(weak.lock())) self->OnDisconnected(generation);
  });
  if (dataMessage_) {
    // OnConnected resets the once-per-connection handshake flag, so it must come before
    // SendHandshake. Otherwise a second connection would send no handshake.
    dataMessage_->OnConnected();
    dataMessage_->SendHandshake();
  }
  // true is reported even when the handshake could not be sent.
  if (result) result(true);
}

void LoginSK::OnDisconnected(uint64_t generation) {
  KZU_LOGI("登录网关连接已断开");
  {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    // Only the current connection's loss changes the session. The queue is kept here and is
    // cleared when the next connection is installed.
    if (generation != generation_) return;
    state_ = State::Disconnected;
    SetConnection(nullptr);
    if (dataMessage_) dataMessage_->Socket()->SetConnection(nullptr);
  }
  if (dataMessage_) dataMessage_->OnConnectionLost();
}

void LoginSK::_readerRecvDataQueue(std::string_view data) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    // The generation read here is checked again in Receive. If a login starts in between, the data
    // is dropped there.
    generation = generation_;
  }
  Receive(generation, data);
}

void LoginSK::Receive(uint64_t generation, std::string_view data) {
  std::vector<std::string> packets;
  bool overflow = false;
  {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (generation != generation_) return;
    // When Append refuses the data, the whole read is discarded: packets from that read that were
    // already complete are not dispatched.
    if (queue_->Append(data)) {
      std::string packet;
      while (queue_->Pop(packet)) packets.push_back(std::move(packet));
    } else {
      overflow = true;
    }
  }
  KZU_LOGD("收到数据 {} 字节", data.size());
  if (overflow) {
    KZU_LOGE("网关数据超过 {} 字节仍无包尾, 断开连接", RecvDataQueue::kDefaultPendingCap);
    // Nothing of this read is acted on, and nothing is left for the next
    // connection to hand on as if its own gate had sent it.
    NewGeneration(State::Disconnected);
    return;
  }
  // Packets are handled outside sessionMutex_ and in arrival order. A handler that sends can
  // therefore do so without waiting for the session's lock.
  for (const std::string& packet : packets) {
    if (dataMessage_) dataMessage_->DecodeMessagePacket(packet);
  }
}
