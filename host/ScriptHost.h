// Korvan host: the ScriptHost owns the game's Lua state. It runs the scripts
// of a folder once and calls the scripts' per-frame THINK_HOOK.
#pragma once

#include <filesystem>

struct lua_State;

class ScriptHost {
 public:
  // A fresh Lua state with the ten standard libraries and the script API.
  // ready() is false when the state could not be made (out of memory).
  ScriptHost();
  // Closes the state. The program itself never destroys its host, so the
  // scripts' finalisers do not run at exit.
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  bool ready() const { return state_ != nullptr; }
  lua_State* state() const { return state_; }

  // Runs every entry of the folder once as a Lua chunk, in the order the
  // system lists them; each entry first prints the folder's path and a line
  // break on standard output, and a chunk that fails to load or run prints
  // its error and a line break on standard error. 0, or -1 when the folder
  // cannot be iterated.
  int runScriptFolder(const std::filesystem::path& folder);
  // Calls the global THINK_HOOK with the frame time in seconds when it is a
  // function; an error prints "Error calling Think: %s\n" on standard output.
  void Think(double frameSeconds);

 private:
  lua_State* state_;
};
