/*
 * Holds the session's current GateLink under a mutex. SendText takes a snapshot of the link,
 * frames the text as one packet and queues it; LoginSK swaps or clears the link as connections
 * come and go.
 */
#include "lib/launcher_process/vad/login/utils/MySocket.h"

#include "lib/launcher_process/vad/common/LogLine.h"
#include "lib/launcher_process/vad/login/utils/PacketCodec.h"
#include "lib/launcher_process/vad/login/utils/PacketFraming.h"

void CMySocket::SetConnection(std::shared_ptr<kzu::gate::GateLink> link) {
  std::lock_guard<std::mutex> lock(mutex_);
  link_ = std::move(link);
}

std::shared_ptr<kzu::gate::GateLink> CMySocket::Connection() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return link_;
}

bool CMySocket::SendText(const std::string& text) {
  // Holding a copy keeps the link alive through this send, even if SetConnection(nullptr) runs at
  // the same time.
  auto link = Connection();
  if (!link) {
    KZU_LOGE("网络已经断开了 发送数据无效的");
    return false;
  }
  auto header = DecodeHeader(text);
  // -1 only marks an undecodable header in the log; the text is still framed and sent.
  int ident = header ? header->Ident : -1;
  // A text too long to frame is not sent at all, and the caller gets false.
  auto framed = kzu::gate::FramePacket(text);
  if (!framed) {
    // The body length is logged without the 22 header characters, with min keeping it from going
    // below zero.
    KZU_LOGE("消息 {} 无法封装 (正文 {} 字符, 上限 {})", ident, text.size() - std::min<size_t>(text.size(), 22),
             kzu::gate::kMaxEnvelopedBodyChars);
    return false;
  }
  KZU_LOGD("发送消息 {} 长度 {}", ident, framed->size());
  link->Send(std::move(*framed), [] { KZU_LOGD("非游戏界面里 socket 数据肯定发送了 等待回应..."); });
  // true means the bytes were queued, not that the gate received them.
  return true;
}
