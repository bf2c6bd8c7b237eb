/*
 * Writes registry exports into a temporary folder and checks what a RegistryFile reads back:
 * strings, dwords, key existence, value lists and the reason a file was refused. The fixture puts
 * a shared sample at Path before each test, and tests that need other content overwrite it through
 * Write. Key lookups go to HKEY_LOCAL_MACHINE whether or not the caller names that root. A reader
 * notices a changed file by itself, so some tests keep one object while the file under it is
 * rewritten, resized or removed.
 */
#include "platform/RegistryFile.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace halvex {
namespace {

namespace fs = std::filesystem;

// Holds the awkward forms side by side: escaped quotes and backslashes, a hex value carried over
// two lines, a name given twice, the unnamed value written as @, and a removal section with a
// value line below it. Several tests rely on these exact spellings and on the order of the lines.
const char* const Export =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; settings of the site\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zantor\\Orlo]\r\n"
    "\"Host\"=\"db\\\\main \\\"A\\\"\"\r\n"
    "\"DebugLog\"=dword:00000000\r\n"
    "\"Port\"=dword:0000ffff\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  03,04\r\n"
    "\"Expand\"=hex(2):25,00,00,00\r\n"
    "\"Empty\"=\"\"\r\n"
    "\"Twice\"=\"first\"\r\n"
    "@=\"default value\"\r\n"
    "\"Twice\"=\"second\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n"
    "\"/dev/ttyUSB0\"=\"COM3\"\r\n"
    "\"/dev/pts/7\"=\"COM1\"\r\n"
    "\"Flags\"=dword:00000001\r\n"
    "[-HKEY_LOCAL_MACHINE\\Software\\Gone]\r\n"
    "\"Orphan\"=\"x\"\r\n";

class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = Tmp.Path();
    Path = Dir + "/HalvexServer.reg";
    Write(Export);
  }
  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // the file closed before the next statement looks at it. Binary mode keeps the bytes exactly as
  // given.
  void Write(const std::string& text) { std::ofstream(Path, std::ios::binary) << text; }

  test::TempFolder Tmp{"regfile"};
  std::string Dir, Path;
};

struct StringCase {
  const char* key;
  const char* name;
  const char* expected;  // nullptr: missing
};

// A key may start or end with a backslash, may name its root, and matches in any letter case, as
// does the value name. A later line for the same name wins, so Twice reads second, and the empty
// name reaches the @ line. The name 03,04 is the continuation of Blob and must not become a value.
TEST_F(RegistryFileTest, StringReadsFollowTypeAndLetterCaseRules) {
  RegistryFile reg(Path);
  const StringCase cases[] = {
      {"\\Software\\Zantor\\Orlo\\", "Host", "db\\main \"A\""},
      {"software\\zantor\\orlo", "HOST", "db\\main \"A\""},
      {"HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo", "host", "db\\main \"A\""},
      {"\\Software\\Zantor\\Orlo\\", "Empty", ""},
      {"\\Software\\Zantor\\Orlo\\", "Twice", "second"},
      {"\\Software\\Zantor\\Orlo\\", "", "default value"},
      {"\\Software\\Zantor\\Orlo\\", "DebugLog", nullptr},  // a dword is no string
      {"\\Software\\Zantor\\Orlo\\", "Blob", nullptr},
      {"\\Software\\Zantor\\Orlo\\", "Expand", nullptr},
      {"\\Software\\Zantor\\Orlo\\", "03,04", nullptr},
      {"\\Software\\Zantor\\Orlo\\", "Nothing", nullptr},
      {"\\Software\\Zantor", "Host", nullptr},
      {"\\Software\\Gone", "Orphan", nullptr},
  };
  for (const auto& c : cases) {
    const auto v = reg.ReadString(c.key, c.name);
    if (c.expected == nullptr) {
      EXPECT_FALSE(v.has_value()) << c.key << " / " << c.name;
    } else {
      ASSERT_TRUE(v.has_value()) << c.key << " / " << c.name;
      EXPECT_EQ(*v, c.expected) << c.key << " / " << c.name;
    }
  }
}

TEST_F(RegistryFileTest, DwordReadsAcceptOnlyDwords) {
  RegistryFile reg(Path);
  EXPECT_EQ(reg.ReadDword("\\Software\\Zantor\\Orlo\\", "debuglog"), std::optional<std::uint32_t>(0));
  EXPECT_EQ(reg.ReadDword("Software\\Zantor\\Orlo", "Port"), std::optional<std::uint32_t>(0xFFFF));
  EXPECT_FALSE(reg.ReadDword("Software\\Zantor\\Orlo", "Host").has_value());
  EXPECT_FALSE(reg.ReadDword("Software\\Zantor\\Orlo", "Blob").has_value());
}

TEST_F(RegistryFileTest, KeysExistAlsoAsParents) {
  RegistryFile reg(Path);
  EXPECT_TRUE(reg.KeyExists("\\Software\\Zantor\\Orlo\\"));
  // No section names this key; it exists because a longer section path runs through it.
  // Software\Zan fails although that path begins with the same letters, since a parent has to end
  // at a backslash.
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\ZANTOR"));
  EXPECT_FALSE(reg.KeyExists("Software\\Zan"));
  EXPECT_FALSE(reg.KeyExists("Software\\Gone"));
}

TEST_F(RegistryFileTest, StringValuesListTheSerialPortMapInFileOrder) {
  RegistryFile reg(Path);
  const std::vector<std::pair<std::string, std::string>> expected = {{"/dev/ttyUSB0", "COM3"},
                                                                    {"/dev/pts/7", "COM1"}};
  EXPECT_EQ(reg.StringValues("HARDWARE\\DEVICEMAP\\SERIALCOMM"), expected);
  EXPECT_TRUE(reg.StringValues("HARDWARE\\Nothing").empty());
}

TEST_F(RegistryFileTest, QuotedValuesReadBackAsTheyWere) {
  const std::vector<std::string> values = {"", "plain", "C:\\Program Files\\", "say \"hi\"", "\\\"", "a=b;c"};
  std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Q]\r\n";
  // Names go through Quoted as well as values. A value that ends in a backslash, like the third
  // one, needs that backslash doubled, or it would escape the closing quote and the value would
  // run on.
  for (std::size_t i = 0; i < values.size(); ++i)
    text += RegistryFile::Quoted("v" + std::to_string(i)) + "=" + RegistryFile::Quoted(values[i]) + "\r\n";
  Write(text);
  RegistryFile reg(Path);
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(reg.ReadString("Software\\Q", "v" + std::to_string(i)), values[i]) << values[i];
}

TEST_F(RegistryFileTest, AChangedFileIsReadAfresh) {
  RegistryFile reg(Path);
  EXPECT_EQ(reg.ReadString("Software\\Zantor\\Orlo", "Host"), "db\\main \"A\"");
  Write("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo]\n\"Host\"=\"10.0.0.2\"\n");
  fs::last_write_time(Path, fs::last_write_time(Path) + std::chrono::seconds(5));
  EXPECT_EQ(reg.ReadString("Software\\Zantor\\Orlo", "Host"), "10.0.0.2");
  // Replaced within the same modification time: the size tells.
  const auto stamp = fs::last_write_time(Path);
  // The value is one character longer than the last, so the file grows by one byte while its time
  // is put back to the saved stamp.
  Write("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo]\n\"Host\"=\"10.0.0.33\"\n");
  fs::last_write_time(Path, stamp);
  EXPECT_EQ(reg.ReadString("Software\\Zantor\\Orlo", "Host"), "10.0.0.33");
  fs::remove(Path);
  EXPECT_FALSE(reg.ReadString("Software\\Zantor\\Orlo", "Host").has_value());
  EXPECT_FALSE(reg.KeyExists("Software\\Zantor\\Orlo"));
}

TEST_F(RegistryFileTest, Utf16ExportsAreRead) {
  const std::string text = "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\Software\\X]\r\n\"Name\"=\"caf\xE9\"\r\n";
  std::string utf16 = "\xFF\xFE";
  // Each byte becomes a little-endian pair with a zero high half, so N turns into 4E 00 and the
  // accented letter into E9 00. The mark FF FE in front gives the byte order. Reading has to fold
  // the pair back into the single byte E9.
  for (unsigned char c : text) {
    utf16.push_back(static_cast<char>(c));
    utf16.push_back('\0');
  }
  utf16 += std::string("\x3A\x26", 2);  // one character beyond a single byte
  Write(utf16);
  RegistryFile reg(Path);
  EXPECT_EQ(reg.ReadString("Software\\X", "name"), "caf\xE9");
}

TEST_F(RegistryFileTest, RemovalSectionRemovesTheKeysNamedBeforeIt) {
  // Sections take effect in file order. The removal, spelled in other letter case, drops Old, Kept
  // and Sub defined above it; the later section for A then brings the key back with Kept=2 alone.
  // The last line names a bare root, and the expectations below show that it removes none of these
  // keys.
  Write("REGEDIT4\n"
        "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"Old\"=\"1\"\n\"Kept\"=\"1\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\A\\Sub]\n\"Deep\"=\"1\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\A B]\n\"Sibling\"=\"1\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\AB]\n\"Other\"=\"1\"\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\a]\n\"Under\"=\"1\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"Kept\"=\"2\"\n"
        "[-HKEY_LOCAL_MACHINE]\n");
  RegistryFile reg(Path);
  const StringCase cases[] = {
      {"Software\\A", "Old", nullptr},       // removed
      {"Software\\A", "Under", nullptr},     // lines under a removal define nothing
      {"Software\\A", "Kept", "2"},          // defined again after it
      {"Software\\A\\Sub", "Deep", nullptr},  // subkeys go with it
      {"Software\\A B", "Sibling", "1"},     // keys that only begin alike stay
      {"Software\\AB", "Other", "1"},
  };
  for (const auto& c : cases) {
    const auto v = reg.ReadString(c.key, c.name);
    EXPECT_EQ(v, c.expected ? std::optional<std::string>(c.expected) : std::nullopt) << c.key << " / " << c.name;
  }
  EXPECT_FALSE(reg.KeyExists("Software\\A\\Sub"));
  EXPECT_TRUE(reg.KeyExists("Software\\A"));
}

TEST_F(RegistryFileTest, KeysExistAsParentsBesideKeysThatOnlyBeginAlike) {
  // A space sorts before a backslash, so in sorted order A B stands between the place of A and
  // A\C. A lookup that checked just the first key from A onward would meet A B and miss the child
  // that makes A exist.
  Write("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\A B]\n[HKEY_LOCAL_MACHINE\\Software\\A\\C]\n");
  RegistryFile reg(Path);
  EXPECT_TRUE(reg.KeyExists("Software\\A"));
  EXPECT_FALSE(reg.KeyExists("Software\\A\\B"));
}

TEST_F(RegistryFileTest, AKeyNamedHklmIsAKeyOfItsOwn) {
  Write("REGEDIT4\n[HKEY_LOCAL_MACHINE\\HKLM\\Settings]\n\"Value\"=\"under HKLM\"\n"
        "[HKEY_LOCAL_MACHINE\\Settings]\n\"Value\"=\"at the top\"\n");
  RegistryFile reg(Path);
  EXPECT_EQ(reg.ReadString("\\HKLM\\Settings\\", "Value"), "under HKLM");
  EXPECT_EQ(reg.ReadString("\\Settings\\", "Value"), "at the top");
  EXPECT_TRUE(reg.KeyExists("HKLM"));
}

// Far more values in one key than a site has; read in one pass, values
// given again replaced in place and removed ones gone.
TEST_F(RegistryFileTest, AKeyWithManyValuesIsReadWhole) {
  constexpr int Count = 400'000;
  std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Many]\n";
  // The longest line, with a six-digit number on both sides, takes 19 bytes, so 24 per value also
  // covers the 800 lines added below. The text stays well under the 16 MiB limit.
  text.reserve(static_cast<std::size_t>(Count) * 24);
  for (int i = 0; i < Count; ++i) text += "\"V" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\n";
  // Every thousandth value from 0 is given again with a small v, and every thousandth from 1 is
  // removed by =-. That is 400 of each, and just the removals shrink the list: 400,000 - 400 =
  // 399,600.
  for (int i = 0; i < Count; i += 1000) text += "\"v" + std::to_string(i) + "\"=\"again\"\n";
  for (int i = 1; i < Count; i += 1000) text += "\"V" + std::to_string(i) + "\"=-\n";
  Write(text);
  RegistryFile reg(Path);
  EXPECT_EQ(reg.ReadString("Software\\Many", "V0"), "again");
  EXPECT_EQ(reg.ReadString("Software\\Many", "V1"), std::nullopt);
  EXPECT_EQ(reg.ReadString("Software\\Many", "V2"), "2");
  EXPECT_EQ(reg.ReadString("Software\\Many", "v399999"), "399999");
  const auto values = reg.StringValues("Software\\Many");
  ASSERT_EQ(values.size(), static_cast<std::size_t>(Count - Count / 1000));
  // The value given again keeps its first place but takes the spelling and text of the later line.
  // V1 is gone, so V2 moves up to second.
  EXPECT_EQ(values[0], (std::pair<std::string, std::string>("v0", "again")));
  EXPECT_EQ(values[1], (std::pair<std::string, std::string>("V2", "2")));
  EXPECT_EQ(values.back(), (std::pair<std::string, std::string>("V399999", "399999")));
}

// Only a regular file of at most 16 MiB is read; anything else at the path
// reads as missing and is named, at once: a FIFO without a writer is never
// waited on, a device never read from. The future is only a hang guard; a
// read held in open() by the FIFO is let go by opening its other end.
TEST_F(RegistryFileTest, OnlyARegularFileOfAtMost16MiBIsRead) {
  const std::string value = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Zantor\\Orlo]\n\"Host\"=\"db\"\n";
  struct Case {
    const char* name;
    std::function<void()> make;  // lays out what is at Path
    const char* problem;         // "" for a file that is read
  };
  // Builds a step that writes the valid text and then stretches the file with zero bytes to the
  // given size. The returned lambda copies size, because the parameter is gone by the time it
  // runs.
  auto sized = [&](std::int64_t size) {
    return [this, value, size] {
      Write(value);
      fs::resize_file(Path, static_cast<std::uintmax_t>(size));
    };
  };
  const Case cases[] = {
      {"Fifo", [this] { ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0); }, "it is not a regular file"},
      {"LinkToADevice", [this] { fs::create_symlink("/dev/zero", Path); }, "it is not a regular file"},
      {"Folder", [this] { fs::create_directory(Path); }, "it is not a regular file"},
      {"Over16MiB", sized(RegistryFile::MaxBytes + 1), "it is larger than 16 MiB"},
      {"Exactly16MiB", sized(RegistryFile::MaxBytes), ""},
  };
  RegistryFile reg(Path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path);
    c.make();
    auto read = std::async(std::launch::async, [&reg] { return reg.ReadString("Software\\Zantor\\Orlo", "Host"); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the read did not return";
      // O_NONBLOCK keeps the guard from hanging in turn: opening a FIFO for writing fails at once
      // when no reader is there, and releases one that waits in open(). Without that release,
      // get() below would never return.
      const int writer = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    const std::optional<std::string> host = read.get();
    if (c.problem[0] == '\0') {
      EXPECT_EQ(host, "db");
    } else {
      EXPECT_FALSE(host.has_value());
    }
    EXPECT_EQ(reg.Problem(), c.problem);
  }
  // A refused file that is put right is read at the next look.
  sized(RegistryFile::MaxBytes + 1)();
  EXPECT_FALSE(reg.ReadString("Software\\Zantor\\Orlo", "Host").has_value());
  // Cuts the file back to exactly the valid text, so the same reader has to look again instead of
  // keeping its refusal.
  fs::resize_file(Path, std::string(value).size());
  EXPECT_EQ(reg.ReadString("Software\\Zantor\\Orlo", "Host"), "db");
  EXPECT_EQ(reg.Problem(), "");
}

TEST(RegistryFilePath, DefaultPathIsBesideTheProgram) {
  EXPECT_EQ(fs::path(RegistryFile::DefaultPath()).filename(), "HalvexServer.reg");
  EXPECT_EQ(RegistryFile("/x/y.reg").Path(), "/x/y.reg");
}

}  // namespace
}  // namespace halvex
