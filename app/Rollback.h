// The way back from a release that does not start: the launcher keeps the
// program it replaces, the new program marks a good start once its main page
// is up, and a program that started twice without that mark is put back by the
// previous one at the next start. Its version is then refused for downloads.
//
// Records in update.ini, section [Rollback]:
//   previous_version  version of the kept program (<exe>.previous)
//   trial_version     version that has not marked a good start yet
//   trial_starts      starts of it without a good start
//   refused_version   a release that was rolled back; never downloaded again
//   handover_version, handover_count  hand-overs to a prepared update whose
//                     launcher has not run yet
#pragma once

#include <filesystem>
#include <string>

namespace kzu::app {

class UpdateManager;

// The kept program beside the main executable.
std::filesystem::path previousExePath(const UpdateManager& manager);
// Whether `version` is the one that was rolled back here.
bool isRefusedVersion(const UpdateManager& manager, const std::string& version);

// Launcher, before it copies the new program in place: keeps the current one
// and records `oldVersion` as the way back and `newVersion` as on trial.
// False when the copy could not be kept (the update then goes on without a way back).
bool keepPreviousProgram(UpdateManager& manager, const std::string& oldVersion, const std::string& newVersion);

// Main program, early at each start. Counts a start of a program on trial;
// after two starts without a good start, puts the previous program back,
// records the refused version and returns true: the caller starts the main
// executable again and leaves.
bool rollBackIfFailing(UpdateManager& manager);

// Main program, before it hands over to the prepared update's launcher. That
// launcher is the new program itself: one that exits at once never reports
// back, and the hand-over would be tried at every start while the box never
// comes up. Counts the hand-overs to `version`; from the third on returns false
// and records the version as refused: the caller drops the prepared update.
bool mayHandOver(UpdateManager& manager, const std::string& version);

// Launcher, as soon as it runs: the hand-over reached it.
void handOverReached(UpdateManager& manager);

// Main program, once its main page's document is ready.
void markGoodStart(const std::filesystem::path& mainFolder);

}  // namespace kzu::app
