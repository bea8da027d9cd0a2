#pragma once
// What a started program gets, shared by the ways we start one: its argument
// list, its environment and its spawn attributes.
#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kzu::platform {

// Ours, with each of `extra` ("NAME=value") added or put in place of ours.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra);

// An empty signal mask and SIGPIPE and SIGCHLD at their defaults, whatever
// this process blocks or ignores, with `flags` added. The caller destroys them.
void initSpawnAttributes(posix_spawnattr_t& attr, short flags = 0);

// The argument list of a start: the program's path, then `args`.
std::vector<std::string> argumentList(const std::filesystem::path& exe, const std::vector<std::string>& args);
// argv/envp for exec and spawn: pointers into `strings`, which must outlive
// them, and a terminating null.
std::vector<char*> pointerArray(std::vector<std::string>& strings);

}  // namespace kzu::platform
