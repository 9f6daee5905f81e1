// The real dashpost program on a real X display with a window manager
// (Xvfb and openbox), where the window manager's frame and another
// program's windows matter: a window placed on a larger screen before, and
// the send client's settings window that User Setup starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "tests/support/dashpost_harness.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using namespace mvn::client;
using mvntest::dashpost::Driver;
using mvntest::dashpost::Machine;
using mvntest::dashpost::Outcome;

namespace {

// A private X server of the given size with openbox managing its windows.
class ManagedDisplay {
 public:
  ManagedDisplay(const fs::path& dir, const char* size) {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/openbox")) return;
    int tries = 0;
    for (int n = 100 + getpid() % 400; n < 1000 && tries < 3; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      mvntest::ChildProcess::Options options;
      options.output = (dir / "xvfb.log").string();
      m_server = std::make_unique<mvntest::ChildProcess>(
          std::vector<std::string>{"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", size, "-nolisten",
                                   "tcp"},
          options);
      if (!mvntest::WaitFor([&] { return fs::exists(socket) || !m_server->Running(); }, std::chrono::seconds(20)) ||
          !m_server->Running()) {
        m_server.reset();
        continue;
      }
      m_display = ":" + std::to_string(n);
      mvntest::ChildProcess::Options wm;
      wm.output = (dir / "openbox.log").string();
      wm.env["DISPLAY"] = m_display;
      wm.env["HOME"] = dir.string();
      m_wm = std::make_unique<mvntest::ChildProcess>(std::vector<std::string>{"/usr/bin/openbox"}, wm);
      // Up once it has taken the screen (it names itself on the root); a
      // server or manager that does not come up is given up for another
      // display, a few times, before the test is skipped.
      const std::string check = "DISPLAY=" + m_display + " timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
      if (mvntest::WaitFor([&] { return Shell(check).find("window id") != std::string::npos; },
                           std::chrono::seconds(20)))
        return;
      ++tries;
      m_wm.reset();
      m_server.reset();
      m_display.clear();
    }
  }
  ~ManagedDisplay() {
    m_wm.reset();
    m_server.reset();
  }
  const std::string& Display() const { return m_display; }

  static std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
      ::pclose(p);
    }
    return out;
  }

 private:
  std::unique_ptr<mvntest::ChildProcess> m_server;
  std::unique_ptr<mvntest::ChildProcess> m_wm;
  std::string m_display;
};

}  // namespace

// The send window saved at a place of a larger screen opens wholly on a
// 1024 x 768 screen, title bar and bottom edge included, once the window
// manager's frame is there.
TEST(DashpostScreen, AWindowPlacedOnALargerScreenOpensWhollyOnASmallOne) {
  if (!fs::exists("/usr/bin/xprop")) GTEST_SKIP() << "xprop is not installed";
  Machine m;
  ManagedDisplay x(m.Dir(), "1024x768x24");
  if (x.Display().empty()) GTEST_SKIP() << "no X server with openbox to show the window on";
  m.display = x.Display();
  // Where a 1600 x 1200 screen had it: near its bottom right.
  m.Set("Main", "Maximize", "No");
  m.Set("Main", "XPos", "500");
  m.Set("Main", "YPos", "380");
  Outcome out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
    QMainWindow* main = d.Main().Widget();
    // The frame is there once the window manager has framed the window.
    ASSERT_TRUE(Driver::WaitUntil([&] { return main->frameGeometry().top() < main->geometry().top(); },
                                  std::chrono::seconds(20)))
        << "the window manager gave the window no frame";
    const QRect screen = main->screen()->availableGeometry();
    EXPECT_TRUE(Driver::WaitUntil([&] { return screen.contains(main->frameGeometry()); }, std::chrono::seconds(10)))
        << "the window's frame (" << main->frameGeometry().x() << "," << main->frameGeometry().y() << " "
        << main->frameGeometry().width() << "x" << main->frameGeometry().height() << ") is not inside the screen ("
        << screen.width() << "x" << screen.height() << ")";
    d.ChooseMenu({"&File", "Exit"});
  });
  EXPECT_EQ(out.exitCode, 0) << out.output;
}

// User Setup asked for twice shows one settings window: the second request
// brings the open one to the front instead of opening another whose OK
// would write back what it read. Once it is closed, User Setup opens it
// again.
TEST(DashpostScreen, UserSetupOpensOneSettingsWindowAndASecondRequestRaisesIt) {
  if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
  Machine m;
  ManagedDisplay x(m.Dir(), "1280x1024x24");
  if (x.Display().empty()) GTEST_SKIP() << "no X server with openbox to show the windows on";
  m.display = x.Display();
  const fs::path ini = m.Dir() / "mvncsend.ini";
  fs::create_directories(m.Dir() / "work");
  fs::create_directories(m.Dir() / "intake");
  std::ofstream(ini, std::ios::binary)
      << "[MVNCSEND]\r\nDeliveryModule=" << fs::path(MVN_DLVLOCAL_PATH).replace_extension(".dll").string()
      << "\r\nWorkingPath=" << (m.Dir() / "work").string() << "\r\nOutputLocation=" << (m.Dir() / "intake").string()
      << "\r\nDialogTitle=Delivery Settings\r\nYourName=Ann Lee\r\n";
  m.Set("Files", "DeliveryCommand",
        "env -u MVN_DIALOGS " + std::string(MVN_SENDCLIENT_PATH) + " CONFIG=" + ini.string() + " %1");
  const std::string env = "DISPLAY=" + x.Display() + " timeout 10 ";
  auto sheets = [&] {
    std::vector<std::string> ids;
    std::string found = ManagedDisplay::Shell(env + "xdotool search --onlyvisible --name '^Delivery Settings$' 2>/dev/null");
    for (size_t at = 0; at < found.size();) {
      size_t end = found.find('\n', at);
      if (end == std::string::npos) end = found.size();
      if (end > at) ids.push_back(found.substr(at, end - at));
      at = end + 1;
    }
    return ids;
  };
  auto active = [&] {
    std::string id = ManagedDisplay::Shell(env + "xdotool getactivewindow 2>/dev/null");
    return id.substr(0, id.find('\n'));
  };
  // Whether the window is the topmost of the screen's windows, as the
  // window manager stacks them (the last of its stacking list).
  auto onTop = [&](const std::string& id) {
    std::string list = ManagedDisplay::Shell(env + "xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
    size_t last = list.rfind("0x");
    if (last == std::string::npos || id.empty()) return false;
    return std::stoul(list.substr(last), nullptr, 16) == std::stoul(id);
  };
  Outcome out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
    d.ChooseMenu({"&Setup", "User Setup"});
    ASSERT_TRUE(Driver::WaitUntil([&] { return sheets().size() == 1; }, std::chrono::seconds(60)))
        << "the settings window did not open";
    const std::string sheet = sheets()[0];
    // The send window in front again, as after a click into it.
    QMainWindow* main = d.Main().Widget();
    main->raise();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, 10000)) << "the send window did not come to the front";
    ASSERT_TRUE(Driver::WaitUntil([&] { return active() != sheet && !onTop(sheet); }, std::chrono::seconds(10)))
        << "the settings window stays in front of the send window";

    d.ChooseMenu({"&Setup", "User Setup"});
    EXPECT_TRUE(Driver::WaitUntil([&] { return onTop(sheet); }, std::chrono::seconds(30)))
        << "the open settings window was not brought to the front";
    // The second start has ended by then or shows nothing: still one.
    EXPECT_EQ(sheets().size(), 1u);
    ASSERT_TRUE(Driver::WaitUntil([&] { return ManagedDisplay::Shell("pgrep -c -f '[C]ONFIG=" + ini.string() + "'") == "1\n"; },
                                  std::chrono::seconds(30)))
        << "the second start did not end";
    EXPECT_EQ(sheets().size(), 1u);

    // Closed, it opens again on the next request.
    ManagedDisplay::Shell(env + "xdotool windowactivate --sync " + sheet + " key Escape");
    ASSERT_TRUE(Driver::WaitUntil([&] { return sheets().empty(); }, std::chrono::seconds(30)));
    d.ChooseMenu({"&Setup", "User Setup"});
    EXPECT_TRUE(Driver::WaitUntil([&] { return sheets().size() == 1; }, std::chrono::seconds(60)))
        << "the settings window did not open again";
    for (const std::string& id : sheets()) ManagedDisplay::Shell(env + "xdotool windowactivate --sync " + id + " key Escape");
    EXPECT_TRUE(Driver::WaitUntil([&] { return sheets().empty(); }, std::chrono::seconds(30)));
    d.ChooseMenu({"&File", "Exit"});
  });
  EXPECT_EQ(out.exitCode, 0) << out.output;
}
