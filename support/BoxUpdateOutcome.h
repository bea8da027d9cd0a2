// The steps of the box's own update while it runs (DBoxLogic), in a type the
// pages can follow without knowing the update itself.
#pragma once

namespace kzu {

enum class BoxUpdateOutcome {
  Idle,  // nothing started
  Downloading,
  Downloaded,         // the package is here; its signature is checked next
  Verified,           // the signature holds; the update folder is filled next
  Prepared,           // update folder filled, temp file deleted
  DownloadFailed,     // files kept for the next start, which cleans them first
  SignatureRejected,  // temp file deleted, nothing prepared
  PrepareFailed,      // temp file kept
  Stopped,            // the box ended first
};

// Whether the outcome ends the update for this run.
inline bool boxUpdateFinished(BoxUpdateOutcome outcome) {
  switch (outcome) {
    case BoxUpdateOutcome::Idle:
    case BoxUpdateOutcome::Downloading:
    case BoxUpdateOutcome::Downloaded:
    case BoxUpdateOutcome::Verified: return false;
    default: return true;
  }
}

// "downloading", "signature-rejected", ...: for logs and the automation events.
inline const char* boxUpdateOutcomeName(BoxUpdateOutcome outcome) {
  switch (outcome) {
    case BoxUpdateOutcome::Idle: return "idle";
    case BoxUpdateOutcome::Downloading: return "downloading";
    case BoxUpdateOutcome::Downloaded: return "downloaded";
    case BoxUpdateOutcome::Verified: return "verified";
    case BoxUpdateOutcome::Prepared: return "prepared";
    case BoxUpdateOutcome::DownloadFailed: return "download-failed";
    case BoxUpdateOutcome::SignatureRejected: return "signature-rejected";
    case BoxUpdateOutcome::PrepareFailed: return "prepare-failed";
    case BoxUpdateOutcome::Stopped: return "stopped";
  }
  return "unknown";
}

}  // namespace kzu
