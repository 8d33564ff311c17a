// kvshaderpack compiles what it packs: a GLSL file or a manifest slot that
// does not compile stops it with the compiler's message at the file's line
// and exit code 1, and leaves no blob or pack behind. The lines expected
// are those of the token after the fault in the files written here.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KvTempDir.h"

namespace shaderpackcompiletest {
namespace {

struct ToolRun {
  int status;
  std::string output;  // standard output and error
};

ToolRun Shaderpack(const std::string& arguments) {
  ToolRun run{-1, ""};
  FILE* pipe = popen((std::string(KV_SHADERPACK) + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
bool Exists(const std::string& path) { return std::ifstream(path).good(); }

struct Case {
  const char* name;
  const char* glsl;       // written as shader.glsl
  const char* manifest;   // written as shader.manifest; none: the one-file mode
  int status;
  const char* located;    // what the output must hold ("" when it compiles)
};

const Case kCases[] = {
    {"missing semicolon, one file",
     "#version 330 core\nout vec4 SV_Target0;\nvoid main() {\n  SV_Target0 = vec4(1.0)\n}\n", nullptr, 1,
     "shader.glsl:5:"},
    {"missing semicolon in the branch of one slot of a group",
     "#version 330 core\n// K picks the colour\nout vec4 SV_Target0;\nvoid main() {\n#if K == 1\n"
     "  SV_Target0 = vec4(1.0)\n#else\n  SV_Target0 = vec4(0.0);\n#endif\n}\n",
     "pack Probe sizetable\ngroup fill pixel shader.glsl k:2\n", 1, "shader.manifest:2: fill.k1: ./shader.glsl:10:"},
    {"a file that compiles", "#version 330 core\nout vec4 SV_Target0;\nvoid main() { SV_Target0 = vec4(1.0); }\n",
     nullptr, 0, ""},
};

TEST(ShaderPackCompile, StopsWithTheCompilersMessageAtTheFilesLine) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    kvtest::ScopedTempDir dir("kvshaderpackcompile");
    Write("shader.glsl", c.glsl);
    ToolRun run;
    std::string made;
    if (c.manifest == nullptr) {
      made = "shader.blob";
      Write(made, "a blob of an earlier text");
      run = Shaderpack("blob pixel shader.glsl " + made);
    } else {
      Write("shader.manifest", c.manifest);
      made = "packs.cpp";
      run = Shaderpack("pack packs.cpp packs.h shader.manifest");
    }
    EXPECT_EQ(run.status, c.status) << run.output;
    if (c.status == 0) {
      EXPECT_TRUE(Exists(made));
      EXPECT_EQ(run.output, "");
      continue;
    }
    const size_t at = run.output.find(c.located);
    EXPECT_NE(at, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("syntax error", at), std::string::npos) << run.output;
    EXPECT_FALSE(Exists(made)) << run.output;
  }
}

// The column is counted from 1, as editors and other compilers count it: the
// unexpected ';' is reported where it stands in the line.
TEST(ShaderPackCompile, CountsColumnsFromOne) {
  const std::string faulty = "  SV_Target0 = vec4(1.0) *;";
  const std::string glsl =
      "#version 330 core\nout vec4 SV_Target0;\nvoid main() {\n  float k = 2.0;\n" + faulty + "\n}\n";
  const std::string column = std::to_string(faulty.find(';') + 1);  // 27
  kvtest::ScopedTempDir dir("kvshaderpackcolumn");
  Write("shader.glsl", glsl);
  const ToolRun run = Shaderpack("blob pixel shader.glsl shader.blob");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("shader.glsl:5:" + column + ": error: syntax error, unexpected ';'"), std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace shaderpackcompiletest
