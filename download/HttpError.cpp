/*
 * Maps each HttpError code to its enumerator's name as a static string literal.
 */
#include "download/HttpError.h"

namespace dl {

const char* httpErrorName(HttpError error) {
  switch (error) {
    case HttpError::Ok: return "Ok";
    case HttpError::InitFailed: return "InitFailed";
    case HttpError::ConnectFailed: return "ConnectFailed";
    case HttpError::SendFailed: return "SendFailed";
    case HttpError::ReceiveFailed: return "ReceiveFailed";
    case HttpError::Timeout: return "Timeout";
    case HttpError::Pending: return "Pending";
    case HttpError::BodyTooLarge: return "BodyTooLarge";
    case HttpError::Aborted: return "Aborted";
  }
  // Reached for a value that no case names, such as 6 cast to HttpError.
  return "Unknown";
}

}  // namespace dl
