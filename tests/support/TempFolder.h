#pragma once
// A fresh folder under /tmp for one test; removed with all it holds when the
// object goes.
#include <string>

namespace halvex::test {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "halvex");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return FPath; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;
  // Writes the bytes as they stand, replacing the file.
  void Write(const std::string& name, const std::string& bytes) const;
  // The whole file; '' when it is missing.
  std::string Read(const std::string& name) const;

 private:
  std::string FPath;
};

}  // namespace halvex::test
