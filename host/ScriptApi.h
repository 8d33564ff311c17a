// Korvan host: the script API. Six functions and 96 integer constants in the
// Lua state, and the ResourceRegistry that maps a resource's file name to the
// library handle that UseIt loaded for it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

struct lua_State;

// One resource: the library handle ("Graph" for an image, "Sound" for a sound,
// -1 for none) and the path exactly as the script passed it.
struct ResourceEntry {
  int handle;
  std::string path;
};

// Key: the last component of the path (after the last '/' or '\', found by
// characters of the library's narrow encoding).
using ResourceRegistryMap = std::unordered_map<std::string, ResourceEntry>;
extern ResourceRegistryMap ResourceRegistry;
// Set by the first UseIt call and never cleared: only that call loads.
extern bool resourcesLoaded;

// "Image", "Audio" or "WTF" (neither), from the last component's extension
// (case-sensitive).
const char* classifyResource(std::string_view path);
// The registry key of a path: its last component after '/' or '\' (a
// Shift-JIS second byte 0x5C is part of its character, no separator).
std::string_view resourceName(std::string_view path);

// Publishes the 96 constants, then DrawString, KeyCheck, UseIt, Escape,
// DrawImage and PlaySoundHandle, as globals. Raises only memory errors.
void publishScriptApi(lua_State* L);

// The number of key and play-type constants, and their table (name, value)
// in the order of publication.
struct ScriptConstant {
  const char* name;
  int value;
};
extern const ScriptConstant kScriptConstants[];
constexpr int kScriptConstantCount = 96;
