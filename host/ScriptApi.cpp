// Korvan host: the script API and the resource registry. Every function
// reads its arguments, calls the library and ignores the library's result; no
// function raises a Lua error of its own. Values are read off the stack before
// any C++ object is made, so no Lua error can jump across a destructor.
#include "ScriptApi.h"

#include <lua.hpp>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "KvBaseImage.h"
#include "KvChar.h"
#include "KvDrawImage.h"
#include "KvFont.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvInput.h"
#include "KvSoundLoad.h"
#include "KvSoundPlay.h"

ResourceRegistryMap ResourceRegistry;
bool resourcesLoaded = false;

const ScriptConstant kScriptConstants[kScriptConstantCount] = {
    {"DOWN", 208},
    {"UP", 200},
    {"LEFT", 203},
    {"RIGHT", 205},
    {"KEY_ZERO", 11},
    {"KEY_ONE", 2},
    {"KEY_TWO", 3},
    {"KEY_THREE", 4},
    {"KEY_FOUR", 5},
    {"KEY_FIVE", 6},
    {"KEY_SIX", 7},
    {"KEY_SEVEN", 8},
    {"KEY_EIGHT", 9},
    {"KEY_NINE", 10},
    {"KEY_Q", 16},
    {"KEY_W", 17},
    {"KEY_E", 18},
    {"KEY_R", 19},
    {"KEY_T", 20},
    {"KEY_Y", 21},
    {"KEY_U", 22},
    {"KEY_I", 23},
    {"KEY_O", 24},
    {"KEY_P", 25},
    {"KEY_A", 30},
    {"KEY_S", 31},
    {"KEY_D", 32},
    {"KEY_F", 33},
    {"KEY_G", 34},
    {"KEY_H", 35},
    {"KEY_J", 36},
    {"KEY_K", 37},
    {"KEY_L", 38},
    {"KEY_Z", 44},
    {"KEY_X", 45},
    {"KEY_C", 46},
    {"KEY_V", 47},
    {"KEY_B", 48},
    {"KEY_N", 49},
    {"KEY_M", 50},
    {"KEY_SPACE", 57},
    {"KEY_F1", 59},
    {"KEY_F2", 60},
    {"KEY_F3", 61},
    {"KEY_F4", 62},
    {"KEY_F5", 63},
    {"KEY_F6", 64},
    {"KEY_F7", 65},
    {"KEY_F8", 66},
    {"KEY_F9", 67},
    {"KEY_F10", 68},
    {"KEY_F11", 87},
    {"KEY_F12", 88},
    {"KEY_TAB", 15},
    {"KEY_ESC", 1},
    {"KEY_LSHIFT", 42},
    {"KEY_COLON", 146},
    {"KEY_COMMA", 51},
    {"KEY_ENTER", 28},
    {"KEY_CAPSLOCK", 58},
    {"KEY_DECIMAL", 83},
    {"KEY_DELETE", 211},
    {"KEY_HOME", 199},
    {"KEY_END", 207},
    {"KEY_MINUS", 12},
    {"KEY_RSHIFT", 54},
    {"KEY_LCTRL", 29},
    {"KEY_RCTRL", 157},
    {"KEY_DIVIDE", 181},
    {"KEY_SLASH", 53},
    {"KEY_BACKSLASH", 43},
    {"KEY_MULTIPLY", 55},
    {"KEY_LBRACKET", 26},
    {"KEY_RBRACKET", 27},
    {"KEY_YEN", 125},
    {"KEY_BACKSPACE", 14},
    {"KEY_CONVERT", 121},
    {"KEY_NOCONVERT", 123},
    {"KEY_KANA", 112},
    {"KEY_KANJI", 148},
    {"KEY_INSERT", 210},
    {"KEY_LALT", 56},
    {"KEY_RALT", 184},
    {"KEY_LWIN", 219},
    {"KEY_RWIN", 220},
    {"KEY_PAUSE", 197},
    {"KEY_PERIOD", 52},
    {"KEY_PGDN", 209},
    {"KEY_PGUP", 201},
    {"KEY_PREVTRACK", 144},
    {"KEY_SEMICOLON", 39},
    {"KEY_PRINTSCREEN", 183},
    {"KEY_SCROLL", 70},
    {"PLAY_BACKGROUND", 1},
    {"PLAY_LOOP", 3},
    {"PLAY_NORMAL", 0},
};

namespace {

constexpr int kSoundPlayBuffers = 3;  // a sound may overlap itself twice

// An integer argument: an integer, a float with an integral value or a
// numeric text; anything else, and a missing argument, reads as 0.
lua_Integer integerArgument(lua_State* L, int index) {
  int isNumber = 0;
  lua_Integer value = lua_tointegerx(L, index, &isNumber);
  return isNumber ? value : 0;
}

int intArgument(lua_State* L, int index) {
  return static_cast<int>(static_cast<uint32_t>(integerArgument(L, index)));  // narrowed to 32 bits
}

// A text argument: a string, or a number in its text form (converted in
// place); any other value reads as an empty text.
const char* textArgument(lua_State* L, int index) {
  const char* text = lua_tostring(L, index);
  return text != nullptr ? text : "";
}

// The handle recorded under a name; -1 for a name never registered (the
// registry gains no entry).
int registeredHandle(const char* name) {
  auto entry = ResourceRegistry.find(name);
  return entry != ResourceRegistry.end() ? entry->second.handle : -1;
}

// DrawString(x, y, text, r, g, b)
int scriptDrawString(lua_State* L) {
  int x = intArgument(L, 1), y = intArgument(L, 2);
  const char* text = textArgument(L, 3);
  int red = intArgument(L, 4), green = intArgument(L, 5), blue = intArgument(L, 6);
  DrawTextDefault(x, y, text, MakeScreenColor(red, green, blue), 0);
  return 0;
}

// KeyCheck(code) -> boolean. The code is narrowed to 32 bits like every
// integer argument (57 + 2^32 reads key 57); the keyboard answers false for
// codes outside its 0-255.
int scriptKeyCheck(lua_State* L) {
  lua_pushboolean(L, IsKeyDown(intArgument(L, 1)) != 0);
  return 1;
}

// UseIt(path, ...): the first call loads every path and records it under its
// file name; later calls do nothing.
int scriptUseIt(lua_State* L) {
  if (resourcesLoaded) return 0;
  int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) textArgument(L, i);  // numbers become texts now, before any C++ object lives
  std::vector<std::string> paths;
  paths.reserve(count);
  for (int i = 1; i <= count; ++i) paths.emplace_back(textArgument(L, i));
  for (std::string& path : paths) {
    std::string_view kind = classifyResource(path);
    int handle = -1;
    if (kind == "Image") {
      handle = LoadGraphFile(path.c_str(), 0);
    } else if (kind == "Audio") {
      handle = LoadSoundFile(path.c_str(), kSoundPlayBuffers, -1);
    }
    std::string name(resourceName(path));
    ResourceRegistry.insert_or_assign(std::move(name), ResourceEntry{handle, std::move(path)});
  }
  resourcesLoaded = true;
  return 0;
}

// Escape(): deletes every recorded resource and empties the registry.
int scriptEscape(lua_State*) {
  if (!resourcesLoaded) return 0;
  for (const auto& [name, entry] : ResourceRegistry) {
    if (entry.handle == -1) continue;
    std::string_view kind = classifyResource(entry.path);
    if (kind == "Image") {
      DeleteGraphHandle(entry.handle);
    } else if (kind == "Audio") {
      DeleteSoundHandle(entry.handle);
    }
  }
  ResourceRegistry.clear();
  return 0;
}

// DrawImage(x, y, name): the image unscaled, transparency off.
int scriptDrawImage(lua_State* L) {
  int x = intArgument(L, 1), y = intArgument(L, 2);
  DrawGraphAt(x, y, registeredHandle(textArgument(L, 3)), 0);
  return 0;
}

// PlaySoundHandle(name, playType): from the start.
int scriptPlaySoundHandle(lua_State* L) {
  int handle = registeredHandle(textArgument(L, 1));
  StartSound(handle, intArgument(L, 2), 1);
  return 0;
}

constexpr luaL_Reg kScriptFunctions[] = {
    {"DrawString", scriptDrawString}, {"KeyCheck", scriptKeyCheck},   {"UseIt", scriptUseIt},
    {"Escape", scriptEscape},         {"DrawImage", scriptDrawImage}, {"PlaySoundHandle", scriptPlaySoundHandle},
};

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string_view resourceName(std::string_view path) {
  // Walked character by character in the library's narrow encoding: the
  // second byte of a Shift-JIS character such as 表 (0x95 0x5C) is no '\\'.
  const std::string text(path);  // terminated, so no character is read past the end
  const TextEncodingId encoding = GetNarrowEncoding();
  size_t start = 0;
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '/' || text[at] == '\\') start = at + 1;
    int size = Text_CharSize(text.data() + at, encoding);
    at += size > 0 ? static_cast<size_t>(size) : 1;  // a broken character steps one byte
  }
  return path.substr(start);
}

const char* classifyResource(std::string_view path) {
  std::string_view name = resourceName(path);
  std::string extension = std::filesystem::path(name).extension().string();
  if (extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".bmp" ||
      extension == ".dds" || extension.empty() || endsWith(name, ".argb.tga")) {
    return "Image";
  }
  if (extension == ".wav" || extension == ".mp3" || extension == ".ogg" || extension == ".opus") return "Audio";
  return "WTF";
}

void publishScriptApi(lua_State* L) {
  for (const ScriptConstant& constant : kScriptConstants) {
    lua_pushinteger(L, constant.value);
    lua_setglobal(L, constant.name);
  }
  for (const luaL_Reg& function : kScriptFunctions) {
    lua_pushcfunction(L, function.func);
    lua_setglobal(L, function.name);
  }
}
