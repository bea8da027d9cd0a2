/*
 * Sends usage reports as JSON POSTs through an asynchronous HTTP client that each reporter owns.
 * reportBoxStart and reportGameStats share one function-local, mutex-guarded record, so the
 * machine code and account id stored through any reporter instance are what every later game
 * report carries. createGameBox and createGameStats build the bodies, and send adds the bearer
 * token and posts them.
 */
#include "account/use_info_update.h"

#include <chrono>
#include <mutex>

#include "support/JsonText.h"
#include "account/ServiceHeaders.h"

namespace kzu::account {
namespace {

constexpr int kUpdateWorkers = 4;
// How long the destructor lets queued posts run before shutdown cuts off the rest.
constexpr std::chrono::milliseconds kReleaseGrace{500};

// One instance exists for the whole process, reached only through reportState. Every field is read
// and written only while its mutex is held.
struct ReportState {
  std::mutex mutex;
  std::string machineCode;
  std::string personalId;
  bool boxStartReported = false;
};

// A function-local static is built on the first call, and C++11 and later make that initialisation
// thread-safe.
ReportState& reportState() {
  static ReportState state;
  return state;
}

}  // namespace

use_info_update::use_info_update(std::string baseUrl, std::string token)
    : baseUrl_(std::move(baseUrl)), token_(std::move(token)), http_(std::make_unique<dl::AsyncHttp>(kUpdateWorkers)) {
  http_->setHeaders(serviceHeaders(baseUrl_));
}

// Reports already queued get a short chance to go out; a service that hangs
// cannot hold the caller longer than that.
use_info_update::~use_info_update() { http_->shutdown(kReleaseGrace); }

void use_info_update::reportBoxStart(const std::string& personalId, const std::string& machineCode) {
  auto& state = reportState();
  {
    std::lock_guard lock(state.mutex);
    state.machineCode = machineCode;
    state.personalId = personalId;
    // Only a report that actually goes out uses up the once-per-process turn.
    if (state.boxStartReported || baseUrl_.empty()) return;
    state.boxStartReported = true;
  }
  // The post is queued after the lock is released, and the phone number goes out empty.
  createGameBox(machineCode, personalId, "");
}

void use_info_update::reportGameStats(const std::string& name) {
  if (baseUrl_.empty()) return;
  // Both values are copied under the lock, so the report uses a matching pair even while
  // reportBoxStart changes them. They stay empty if reportBoxStart never ran.
  std::string machineCode, personalId;
  {
    auto& state = reportState();
    std::lock_guard lock(state.mutex);
    machineCode = state.machineCode;
    personalId = state.personalId;
  }
  createGameStats(machineCode, personalId, name);
}

void use_info_update::createGameBox(const std::string& machineCode, const std::string& personalId,
                                    const std::string& phoneNumber, Callback) {
  send("/api/game-box",
       jsonStringObject({{"machine_code", machineCode}, {"personal_id", personalId}, {"phone_number", phoneNumber}}));
}

void use_info_update::createGameStats(const std::string& machineCode, const std::string& personalId,
                                      const std::string& name, Callback) {
  send("/api/game-stats",
       jsonStringObject({{"machine_code", machineCode}, {"personal_id", personalId}, {"name", name}}));
}

void use_info_update::send(const std::string& path, std::string body) {
  // The empty-address check is repeated because the public createGameBox and createGameStats reach
  // send directly.
  if (baseUrl_.empty()) return;
  http_->post(baseUrl_ + path, body, nullptr,
              {{"Authorization", "Bearer " + token_}, {"Content-Type", kJsonContentType}});
}

}  // namespace kzu::account
