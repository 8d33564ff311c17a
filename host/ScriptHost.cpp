// Korvan host: the Lua state, the script folder run and the per-frame call.
// Every call into Lua that may raise runs protected; errors are reported the
// way lua.c reports them, without a traceback.
#include "ScriptHost.h"

#include <lua.hpp>

#include <cstdio>
#include <string>
#include <system_error>

#include "ScriptApi.h"

namespace {

// Opens the standard libraries and publishes the script API (run protected:
// both may raise memory errors).
int openState(lua_State* L) {
  luaL_openlibs(L);
  publishScriptApi(L);
  return 0;
}

// The message handler of every protected call: a value with no text form
// becomes its __tostring text, or "(error object is a <type> value)".
int errorText(lua_State* L) {
  if (lua_tostring(L, 1) != nullptr) return 1;
  if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
  lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  return 1;
}

// Calls the function below its nargs arguments with the message handler under
// it; the handler leaves the stack as it was. A LUA_ERR* status.
int protectedCall(lua_State* L, int nargs, int nresults) {
  int base = lua_gettop(L) - nargs;
  lua_pushcfunction(L, errorText);
  lua_insert(L, base);
  int status = lua_pcall(L, nargs, nresults, base);
  lua_remove(L, base);
  return status;
}

// The error value on the stack's top as text (a load error is always a text;
// a memory error inside the handler may leave another value).
const char* topErrorText(lua_State* L) {
  const char* text = lua_tostring(L, -1);
  return text != nullptr ? text : "(error object is not a string)";
}

}  // namespace

ScriptHost::ScriptHost() : state_(luaL_newstate()) {
  if (state_ == nullptr) return;
  lua_pushcfunction(state_, openState);
  if (protectedCall(state_, 0, 0) != LUA_OK) {
    lua_close(state_);
    state_ = nullptr;
  }
}

ScriptHost::~ScriptHost() {
  if (state_ != nullptr) lua_close(state_);
}

int ScriptHost::runScriptFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return -1;
  const std::string folderText = folder.string();
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::fputs(folderText.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);  // in order with what the scripts print
    const std::string path = entries->path().string();
    int status = luaL_loadfilex(state_, path.c_str(), nullptr);
    if (status == LUA_OK) status = protectedCall(state_, 0, LUA_MULTRET);
    if (status != LUA_OK) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", topErrorText(state_));
      std::fflush(stderr);
    }
    lua_settop(state_, 0);  // results and error values are not used
  }
  return error ? -1 : 0;
}

void ScriptHost::Think(double frameSeconds) {
  if (lua_getglobal(state_, "THINK_HOOK") != LUA_TFUNCTION) {
    lua_pop(state_, 1);
    return;
  }
  lua_pushnumber(state_, frameSeconds);
  if (protectedCall(state_, 1, 0) != LUA_OK) {
    std::printf("Error calling Think: %s\n", topErrorText(state_));
    std::fflush(stdout);
    lua_pop(state_, 1);
  }
}
