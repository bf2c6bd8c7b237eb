// halvex-readersim as a site technician runs it: a process with a linked
// line, commands on stdin or in a script, its output read back, and a real
// reader loop polling it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/SerialPort.h"
#include "readers/Card.h"
#include "support/TempFolder.h"

namespace halvex::test {
namespace {

// The tool with pipes on stdin and stdout.
class ToolProcess {
 public:
  // O_CLOEXEC keeps the parent's pipe ends out of the tool, while dup2 clears the flag on the
  // copies at 0 and 1. Without it the child would hold the write end of its own stdin and would
  // not see end of input after CloseInput. A failed exec shows up as exit code 127.
  explicit ToolProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    args.insert(args.begin(), std::string(HALVEX_BINARY_DIR) + "/tools/halvex-readersim");
    std::vector<char*> argv;  // built before the fork: the child only calls what is safe there
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    FIn = in[1];
    FOut = out[0];
  }
  // Closing stdin first lets the tool end by itself. One that still runs after five seconds is
  // killed and reaped, so no child outlives its test.
  ~ToolProcess() {
    CloseInput();
    if (FPid > 0 && Wait(5000) < 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    if (FOut >= 0) ::close(FOut);
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // A failed ASSERT returns from Send only; the calling test goes on with the failure recorded.
  void Send(const std::string& line) {
    const std::string s = line + "\n";
    ASSERT_EQ(::write(FIn, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void CloseInput() {
    if (FIn >= 0) ::close(FIn);
    // The -1 makes a second call harmless, as when a test closes the input and the destructor does
    // so again.
    FIn = -1;
  }
  // The exit code, -1 when it is still running after timeoutMs.
  int Wait(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        // Once reaped, the pid may be given to another process, so it is forgotten here and the
        // destructor neither waits for it nor kills it.
        FPid = -1;
        // A tool ended by a signal gives 128, whichever signal it was.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  // Reads output lines while `idle` runs between reads, until a line holds
  // `text`; false after timeoutMs.
  bool WaitForLine(const std::string& text, const std::function<void()>& idle = {}, int timeoutMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      for (std::size_t i = FScanned; i < FLines.size(); ++i) {
        if (FLines[i].find(text) != std::string::npos) {
          // The next call starts after the matching line, so waits must be written in the order of
          // the output, and one line cannot satisfy two waits.
          FScanned = i + 1;
          return true;
        }
      }
      // Lines that did not match count as searched too: a later call for a text they hold will not
      // find it.
      FScanned = FLines.size();
      if (std::chrono::steady_clock::now() > end) return false;
      if (idle) idle();
      // The short poll lets `idle` run about every 2 ms while the tool is quiet, which keeps the
      // event loop going during the wait.
      pollfd p{FOut, POLLIN, 0};
      if (::poll(&p, 1, 2) > 0) {
        char buf[4096];
        const ssize_t n = ::read(FOut, buf, sizeof buf);
        // End of output gives false before the timeout. Text without a closing newline is not
        // searched.
        if (n <= 0) return false;
        FPartial.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = FPartial.find('\n')) != std::string::npos) {
          FLines.push_back(FPartial.substr(0, nl));
          FPartial.erase(0, nl + 1);
        }
      }
    }
  }
  // Holds just what WaitForLine has read so far; output still in the pipe is absent.
  const std::vector<std::string>& Lines() const { return FLines; }

 private:
  // -1 stands for no child: before the fork, and again after Wait has reaped it.
  pid_t FPid = -1;
  int FIn = -1, FOut = -1;
  // The text after the last newline read, kept until the rest of its line comes.
  std::string FPartial;
  std::vector<std::string> FLines;
  // Index of the first line in FLines that WaitForLine has not searched yet.
  std::size_t FScanned = 0;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Joins the tool and a real TCard through the linked device. The card's callbacks add plain
// strings to Seen, such as "data 2 4711", and the tests look for them there. The card uses Loop
// and Seen by reference, so it must go before the fixture does.
class ReaderSimTool : public ::testing::Test {
 protected:
  std::unique_ptr<TCard> OpenCard(int first, int last) {
    auto card = std::make_unique<TCard>(Loop);
    card->SetFirstReader(static_cast<std::int16_t>(first));
    card->SetLastReader(static_cast<std::int16_t>(last));
    // Copied into the opener, which outlives this call.
    const std::string link = Link();
    card->SetPortOpener([link](std::int16_t, int baud, std::string& error) {
      return OpenSerialDevice(link, baud, error);
    });
    card->OnData = [this](std::int16_t r, const std::string& v) { Seen.push_back("data " + std::to_string(r) + " " + v); };
    card->OnCounter = [this](std::int16_t r, const std::string& v) { Seen.push_back("counter " + std::to_string(r) + " " + v); };
    card->OnError = [this](std::int16_t r) { Seen.push_back("offline " + std::to_string(r)); };
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(card->Open()) << card->OpenError();
    return card;
  }
  std::string Link() const { return Folder.File("ttyReaders"); }
  bool Saw(const std::string& what) const {
    for (const auto& s : Seen) if (s == what) return true;
    return false;
  }
  // The `idle` argument for WaitForLine: without it the loop's pending work would stand still
  // while a test waits for output.
  std::function<void()> Pump() { return [this] { Loop.RunPending(); }; }

  TempFolder Folder{"readersim"};
  EventLoop Loop{SystemClock()};
  std::vector<std::string> Seen;
};

TEST_F(ReaderSimTool, CardOnStdinReachesTheLoopAndTheGateFrameIsPrinted) {
  ToolProcess tool({"--link", Link(), "--readers", "1-2"});
  // This wait comes before OpenCard because the link must exist when the card opens it.
  ASSERT_TRUE(tool.WaitForLine("halvex-readersim: readers 1,2 on /dev/pts/"));
  ASSERT_TRUE(std::filesystem::is_symlink(Link()));
  auto card = OpenCard(1, 2);
  tool.Send("card 2 4711");
  ASSERT_TRUE(tool.WaitForLine("reader 2 -> C 4711", Pump())) << Joined(tool.Lines());
  ASSERT_TRUE(tool.WaitForLine("reader 2 <- B", Pump())) << Joined(tool.Lines());
  // The tool's output shows what went over the line, not that OnData has run, so the loop is
  // pumped until the callback has left its entry.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Saw("data 2 4711") && std::chrono::steady_clock::now() < end) {
    Loop.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(Saw("data 2 4711"));
  card->GateOpenMsg(2, true, 5, "Welcome Ann");
  // The 5 passed to GateOpenMsg is expected in the frame as three digits, 005.
  EXPECT_TRUE(tool.WaitForLine("reader 2 <- G 005 Welcome Ann", Pump())) << Joined(tool.Lines());
  card->Close();
  tool.CloseInput();
  EXPECT_EQ(tool.Wait(5000), 0);
  // Plain polls stay out of the output; the link goes with the tool.
  for (const auto& l : tool.Lines()) EXPECT_EQ(l.find("<- C"), std::string::npos) << l;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Link())));
}

TEST_F(ReaderSimTool, ScriptChangesACounterAndSilencesAReaderWithJsonOutput) {
  // The first wait holds the counter change back until reader 1 has been polled once, so that the
  // change is seen against a baseline.
  Folder.Write("tour.txt",
               "# counter 2 of reader 1 counts three after the baseline poll\n"
               "wait 1 R 8000\n"
               "counter 1 2 3\n"
               "silent 2\n"
               "wait 1 R 8000\n"
               "wait 1 R 8000\n"
               "quit 7\n");
  ToolProcess tool({"--link", Link(), "--readers", "1,2", "--script", Folder.File("tour.txt"), "--json"});
  ASSERT_TRUE(tool.WaitForLine("\"kind\":\"info\""));
  auto card = OpenCard(1, 2);
  // Counter 2 raised by 3 puts the 3 in the second of the five digits: 03000.
  EXPECT_TRUE(tool.WaitForLine(R"("reader":1,"dir":"->","type":"R","text":"03000")", Pump()))
      << Joined(tool.Lines());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(Saw("counter 1 03000") && Saw("offline 2")) && std::chrono::steady_clock::now() < end) {
    Loop.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(Saw("counter 1 03000"));
  EXPECT_TRUE(Saw("offline 2"));
  // Code 7 comes from the script's last line, so it shows that the script ran to its end; a script
  // error gives 1 and a failed exec 127.
  EXPECT_EQ(tool.Wait(15000), 7) << Joined(tool.Lines());
  card->Close();
}

TEST_F(ReaderSimTool, AScriptErrorEndsTheToolWithCodeOne) {
  // Reader 17 lies just past the highest address, 16.
  Folder.Write("bad.txt", "card 17 123\n");
  ToolProcess tool({"--script", Folder.File("bad.txt")});
  EXPECT_EQ(tool.Wait(5000), 1);
  // The pipe keeps what the tool wrote before it ended, so the message can still be read after
  // Wait.
  EXPECT_TRUE(tool.WaitForLine("bad.txt:1: script ended")) << Joined(tool.Lines());
}

}  // namespace
}  // namespace halvex::test
