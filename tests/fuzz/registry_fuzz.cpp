// The registry file, any text: every key and value named in the file is
// looked up; a value that reads implies its key exists, and the same file
// reads the same through a second reader.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "TempFile.h"
#include "platform/RegistryFile.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string& path = fuzz::ScratchPath(".reg");
  fuzz::WriteScratch(path, text);

  // The names the file itself uses, as queries.
  std::vector<std::pair<std::string, std::string>> queries;
  std::string key;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line) && queries.size() < 64;) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[') {
      key = line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
      if (!key.empty() && key[0] == '-') key.erase(0, 1);
      queries.emplace_back(key, "");
    } else if (line.size() >= 2 && line.front() == '"') {
      const auto end = line.find('"', 1);
      queries.emplace_back(key, line.substr(1, end == std::string::npos ? std::string::npos : end - 1));
    }
  }

  RegistryFile reg(path), again(path);
  for (const auto& [k, name] : queries) {
    const bool exists = reg.KeyExists(k);
    FUZZ_CHECK(exists == again.KeyExists(k));
    const auto s = reg.ReadString(k, name);
    const auto d = reg.ReadDword(k, name);
    FUZZ_CHECK(s == again.ReadString(k, name));
    FUZZ_CHECK(d == again.ReadDword(k, name));
    FUZZ_CHECK(!(s && d));  // one type per value
    if (s || d) FUZZ_CHECK(exists);
    const auto values = reg.StringValues(k);
    if (!values.empty()) FUZZ_CHECK(exists);
  }
  return 0;
}
