// Every list acts on the row a person sees highlighted: in the real program
// a row is highlighted by a click, the arrow keys, a typed letter, Space, a
// double click or Enter, and then the window's buttons act on that row and
// no other (the settings file written, the recipient refilled, the log row
// deleted). Clicks land where the row is drawn; keys go to the window.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/dashpost_harness.h"
#include "framework/core/ini.h"
#include "framework/gui/listcontrol.h"

namespace fs = std::filesystem;
namespace fw = mvn::framework;
using namespace mvn::client;
using mvntest::dashpost::Driver;
using mvntest::dashpost::Machine;
using mvntest::dashpost::Outcome;
using mvntest::dashpost::RowPoint;
using mvntest::dashpost::TypeInto;

namespace {

// The rows a person sees highlighted (0-based).
std::set<int> Highlighted(QAbstractItemView* view) {
  std::set<int> rows;
  for (const QModelIndex& i : view->selectionModel()->selectedIndexes()) rows.insert(i.row());
  return rows;
}

// What a person does to a list to highlight row: the ways a row gets
// highlighted. Keys go to the window, which hands them to the control
// with the focus (the list, once a click has put the focus there).
struct Way {
  const char* name;
  std::function<void(QWidget* top, QAbstractItemView* list, int row, char letter)> act;
};

void Click(QAbstractItemView* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, row));
}
void Key(QWidget* top, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QTest::keyClick(top->windowHandle(), key, modifiers);
}
void Keys(QWidget* top, Qt::Key key, int times, Qt::KeyboardModifiers modifiers = {}) {
  for (int i = 0; i < times; ++i) Key(top, key, modifiers);
}

const std::vector<Way>& Ways() {
  static const std::vector<Way> ways = {
      {"a click", [](QWidget*, QAbstractItemView* list, int row, char) { Click(list, row); }},
      {"the arrow keys",
       [](QWidget* top, QAbstractItemView* list, int row, char) {
         Click(list, 0);
         Keys(top, Qt::Key_Down, row);
       }},
      {"a typed letter",
       [](QWidget* top, QAbstractItemView* list, int, char letter) {
         Click(list, 0);
         TypeInto(top->windowHandle(), QString(QChar(letter)));
       }},
      // Space takes the clicked row's mark away (in a list with marks),
      // Control with the arrows moves on without marking, and Space marks
      // the row reached; in a list of one highlighted row it stays on it.
      {"Space",
       [](QWidget* top, QAbstractItemView* list, int row, char) {
         Click(list, 0);
         Key(top, Qt::Key_Space);
         Keys(top, Qt::Key_Down, row, Qt::ControlModifier);
         Key(top, Qt::Key_Space);
       }},
      {"a double click",
       [](QWidget*, QAbstractItemView* list, int row, char) {
         Click(list, row);
         QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, row));
       }},
      {"Enter",
       [](QWidget* top, QAbstractItemView* list, int row, char) {
         Click(list, 0);
         Keys(top, Qt::Key_Down, row);
         Key(top, Qt::Key_Return);
       }},
  };
  return ways;
}

// Clicks a button of a window by its use name, where it is drawn.
void Press(QWidget* top, const char* useName) {
  auto* b = top->findChild<QPushButton*>(useName);
  ASSERT_NE(b, nullptr) << useName;
  ASSERT_TRUE(b->isEnabled()) << useName << " is off";
  QTest::mouseClick(b, Qt::LeftButton);
}

// Replaces an entry's text as a person does: a click, everything
// selected, the new text typed.
void Retype(QWidget* top, const char* useName, const std::string& text) {
  auto* e = top->findChild<QLineEdit*>(useName);
  ASSERT_NE(e, nullptr) << useName;
  QTest::mouseClick(e, Qt::LeftButton);
  QTest::keyClick(top->windowHandle(), Qt::Key_A, Qt::ControlModifier);
  TypeInto(top->windowHandle(), QString::fromStdString(text));
}

// Opens a window through the main window's menu, runs act in it and waits
// until it has closed; act closes it.
void InWindow(Driver& d, std::initializer_list<const char*> menu, const char* procedure,
              std::function<void(QWidget*)> act) {
  bool done = false;
  Driver::When(procedure, [&done, act, procedure](QWidget* top) {
    // Keys go to the active window, as on a desktop.
    top->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(top, 5000)) << procedure << " is not active";
    act(top);
    if (top->isVisible() && !Driver::WaitUntil([top] { return !top->isVisible(); }, std::chrono::seconds(5))) {
      ADD_FAILURE() << procedure << " stayed open";
      top->close();
    }
    done = true;
  });
  d.ChooseMenu(menu);
  EXPECT_TRUE(Driver::WaitUntil([&done] { return done; }, std::chrono::seconds(30))) << procedure;
}

QAbstractItemView* ListOf(QWidget* top, const char* useName) {
  auto* view = top->findChild<QAbstractItemView*>(useName);
  EXPECT_NE(view, nullptr) << useName;
  if (view) Driver::WaitUntil([view] { return !RowPoint(view, 0).isNull(); }, std::chrono::seconds(5));
  return view;
}

}  // namespace

// Cover Page Setup shows the settings of the highlighted page, and Update
// writes them into that page: the other pages keep theirs.
TEST(DashpostLists, CoverPageSetupUpdatesThePageItShows) {
  Machine m;
  fs::path global = m.Dir() / "covers.ini";
  const std::vector<std::string> pages = {"Alpha", "Bravo", "Charlie", "Delta"};
  std::map<std::string, std::string> margins = {{"Alpha", "0.1,0.1,0.1,0.1"},
                                                {"Bravo", "0.2,0.2,0.2,0.2"},
                                                {"Charlie", "0.3,0.3,0.3,0.3"},
                                                {"Delta", "0.4,0.4,0.4,0.4"}};
  {
    std::ofstream out(global, std::ios::binary);
    out << "[AvailableCoverPages]\r\n";
    for (const auto& p : pages) out << p << "=" << p << " page\r\n";
    for (const auto& p : pages)
      out << "[" << p << "]\r\nAddressHeaderFilename=/covers/" << p << ".rtf\r\nAddressHeaderLines=Top\r\n"
          << "AddressHeaderMargins=" << margins[p] << "\r\n";
  }
  m.Set("Files", "GlobalCoverPages", global.string());
  // Each way highlights another page than the last (0-based rows).
  const int targets[] = {1, 2, 3, 2, 1, 3};
  Outcome out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
    for (size_t w = 0; w < Ways().size(); ++w) {
      const Way& way = Ways()[w];
      const int row = targets[w];
      const std::string page = pages[static_cast<size_t>(row)];
      const std::string left = "0." + std::to_string(w + 5);
      InWindow(d, {"&Setup", "Cover Page Setup"}, "CoverPageSetup", [&](QWidget* top) {
        QAbstractItemView* list = ListOf(top, "?List1");
        if (!list) return top->close(), void();
        way.act(top, list, row, page[0]);
        EXPECT_EQ(Highlighted(list), std::set<int>{row}) << way.name;
        auto* head = top->findChild<QLineEdit*>("?m_headFileName");
        // The page highlighted is the page shown: its own settings.
        EXPECT_EQ(head->text().toStdString(), "/covers/" + page + ".rtf") << way.name;
        if (head->text().toStdString() == "/covers/" + page + ".rtf") {
          Retype(top, "?m_HeadLeft", left);
          Press(top, "?Button_update");
          margins[page] = left + margins[page].substr(margins[page].find(','));
        }
        Press(top, "?Close");
      });
      fw::IniFile covers(global.string());
      for (const auto& p : pages) {
        EXPECT_EQ(covers.Fetch(p, "AddressHeaderMargins"), margins[p]) << "after " << way.name << ", page " << p;
        EXPECT_EQ(covers.Fetch(p, "AddressHeaderFilename"), "/covers/" + p + ".rtf") << "after " << way.name;
      }
    }
    d.ChooseMenu({"&File", "Exit"});
  });
  EXPECT_EQ(out.exitCode, 0) << out.output;
}

// AutoText Setup shows the name and path of the highlighted entry, and
// Update changes that entry's path.
TEST(DashpostLists, AutoTextSetupUpdatesTheEntryItShows) {
  Machine m;
  const std::vector<std::string> names = {"Alpha", "Bravo", "Charlie", "Delta"};
  std::map<std::string, std::string> paths;
  for (size_t i = 0; i < names.size(); ++i) {
    paths[names[i]] = "/texts/" + names[i] + ".txt";
    m.Set("AutoMessageTextFiles", "AutoText" + std::to_string(i + 1), names[i]);
    m.Set("AutoMessageTextFiles", names[i], paths[names[i]]);
  }
  const int targets[] = {1, 2, 3, 2, 1, 3};
  Outcome out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
    for (size_t w = 0; w < Ways().size(); ++w) {
      const Way& way = Ways()[w];
      const int row = targets[w];
      const std::string name = names[static_cast<size_t>(row)];
      const std::string path = "/texts/new" + std::to_string(w) + ".txt";
      InWindow(d, {"&Setup", "AutoText Setup"}, "AutoTextSetup", [&](QWidget* top) {
        QAbstractItemView* list = ListOf(top, "?List1");
        if (!list) return top->close(), void();
        way.act(top, list, row, name[0]);
        EXPECT_EQ(Highlighted(list), std::set<int>{row}) << way.name;
        std::string shown = top->findChild<QLineEdit*>("?g_QautoText:Name")->text().toStdString();
        EXPECT_EQ(shown, name) << way.name;
        EXPECT_EQ(top->findChild<QLineEdit*>("?g_QautoText:fullPathName")->text().toStdString(), paths[name])
            << way.name;
        if (shown == name) {
          Retype(top, "?g_QautoText:fullPathName", path);
          Press(top, "?Button_update");
          paths[name] = path;
        }
        Press(top, "?Close");
      });
      for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(m.Get("AutoMessageTextFiles", "AutoText" + std::to_string(i + 1)), names[i]) << "after " << way.name;
        EXPECT_EQ(m.Get("AutoMessageTextFiles", names[i]), paths[names[i]]) << "after " << way.name;
      }
    }
    d.ChooseMenu({"&File", "Exit"});
  });
  EXPECT_EQ(out.exitCode, 0) << out.output;
}

namespace {

struct LogRow {
  std::string attention, company, destination;
};

void WriteLog(const fs::path& log, const std::vector<LogRow>& rows) {
  std::ofstream out(log, std::ios::binary | std::ios::trunc);
  int second = 10;
  for (const LogRow& r : rows)
    out << "\"2026/12/01 10:00:" << second++ << "\",\"" << r.attention << "\",\"" << r.company << "\",\""
        << r.destination << "\",\"R\",\"CC\",\"\",\"\",\"\",\"\",\"\"\r\n";
}

std::vector<std::string> LoggedNames(const fs::path& log) {
  std::vector<std::string> names;
  std::ifstream in(log, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    size_t a = line.find("\",\"");
    if (a == std::string::npos) continue;
    names.push_back(line.substr(a + 3, line.find('"', a + 3) - a - 3));
  }
  return names;
}

// Shows the Attention tab of the send log (a click on the tab): its rows
// in name order, and the typed letters look in the names.
void AttentionTab(QWidget* top) {
  auto* tabs = top->findChild<QTabWidget*>("?Sheet1");
  ASSERT_NE(tabs, nullptr);
  QTabBar* bar = tabs->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  ASSERT_EQ(tabs->currentIndex(), 1);
}

}  // namespace

// View Sendlog: the row a person highlights is the row Re-Send puts back
// into the send window and the only row Delete removes from the log; a
// typed letter highlights the row it moves to.
TEST(DashpostLists, ViewSendlogReSendsAndDeletesTheHighlightedRow) {
  Machine m;
  fs::path log = m.Dir() / "sendlog.csv";
  m.Set("Files", "SendLog", log.string());
  // In name order; their first letters tell them apart.
  const std::vector<LogRow> rows = {{"Ann Lee", "A Co", "+44 20 7946 0001"},
                                    {"Bob Jones", "B Co", "+44 20 7946 0002"},
                                    {"Carla Diaz", "C Co", "+44 20 7946 0003"},
                                    {"Dan Webb", "D Co", "+44 20 7946 0004"}};
  const int targets[] = {1, 2, 3, 2, 1, 3};
  Outcome out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
    for (size_t w = 0; w < Ways().size(); ++w) {
      const Way& way = Ways()[w];
      const int row = targets[w];
      const LogRow& target = rows[static_cast<size_t>(row)];
      // Re-Send: the window is refilled with the highlighted row.
      WriteLog(log, rows);
      InWindow(d, {"&View", "View Send Log"}, "ViewSendLog", [&](QWidget* top) {
        AttentionTab(top);
        QAbstractItemView* list = ListOf(top, "?List");
        if (!list) return top->close(), void();
        way.act(top, list, row, target.attention[0]);
        EXPECT_EQ(Highlighted(list), std::set<int>{row}) << way.name;
        Press(top, "?ReSend");
      });
      EXPECT_EQ(d.Text(MainTo), target.attention) << way.name;
      EXPECT_EQ(d.Text(MainDestination), target.destination) << way.name;
      // Delete: only the highlighted row leaves the log.
      WriteLog(log, rows);
      InWindow(d, {"&View", "View Send Log"}, "ViewSendLog", [&](QWidget* top) {
        AttentionTab(top);
        QAbstractItemView* list = ListOf(top, "?List");
        if (!list) return top->close(), void();
        way.act(top, list, row, target.attention[0]);
        Driver::When("QMessageBox", [](QWidget* box) {
          auto* b = static_cast<QMessageBox*>(box)->button(QMessageBox::Yes);
          if (b)
            QTest::mouseClick(b, Qt::LeftButton);
          else
            box->close();
        });
        Press(top, "?Delete");
        EXPECT_TRUE(Driver::WaitUntil([&] { return list->model()->rowCount() == 3; })) << way.name;
        Press(top, "?Close");
      });
      std::vector<std::string> expected;
      for (const LogRow& r : rows)
        if (r.attention != target.attention) expected.push_back(r.attention);
      std::vector<std::string> left = LoggedNames(log);
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, expected) << way.name;
    }
    d.ChooseMenu({"&File", "Exit"});
  });
  EXPECT_EQ(out.exitCode, 0) << out.output;
}

// In a list with marks a person can leave the current row on a row that
// is not highlighted (Control+Space takes its mark away): the buttons then
// act on the highlighted row, never on the unmarked one.
TEST(DashpostLists, ViewSendlogActsOnTheHighlightNotOnAnUnmarkedCurrentRow) {
  Machine m;
  fs::path log = m.Dir() / "sendlog.csv";
  m.Set("Files", "SendLog", log.string());
  WriteLog(log, {{"Ann Lee", "A Co", "+44 20 7946 0001"},
                 {"Bob Jones", "B Co", "+44 20 7946 0002"},
                 {"Carla Diaz", "C Co", "+44 20 7946 0003"}});
  Outcome out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
    InWindow(d, {"&View", "View Send Log"}, "ViewSendLog", [&](QWidget* top) {
      AttentionTab(top);
      QAbstractItemView* list = ListOf(top, "?List");
      if (!list) return top->close(), void();
      // Bob highlighted by a click; Control+Down to Carla and Space marks
      // her too; Space again takes her mark away: Bob alone is highlighted
      // while the focus rests on Carla.
      Click(list, 1);
      Key(top, Qt::Key_Down, Qt::ControlModifier);
      Key(top, Qt::Key_Space, Qt::ControlModifier);
      EXPECT_EQ(Highlighted(list), (std::set<int>{1, 2}));
      Key(top, Qt::Key_Space);
      EXPECT_EQ(Highlighted(list), std::set<int>{1});
      Press(top, "?ReSend");
    });
    EXPECT_EQ(d.Text(MainTo), "Bob Jones");
    d.ChooseMenu({"&File", "Exit"});
  });
  EXPECT_EQ(out.exitCode, 0) << out.output;
}

// The "Send to" list of the confirmation: its rows start highlighted; a
// person highlights one recipient alone, in each of the ways, and the fax
// goes to that recipient only.
TEST(DashpostLists, SendToListSendsToTheHighlightedRecipientOnly) {
  const std::vector<std::string> names = {"Ann Lee", "Bob Jones", "Cy Wu"};
  const int targets[] = {1, 2, 1, 2, 1, 2};
  for (size_t w = 0; w < Ways().size(); ++w) {
    const Way& way = Ways()[w];
    const int row = targets[w];
    Machine m;
    std::vector<long> ids;
    for (size_t i = 0; i < names.size(); ++i)
      ids.push_back(m.AddRecord(names[i], "Co " + std::to_string(i), "+1 555 010" + std::to_string(i)));
    m.AddGroup("Faxers", ids);
    m.Set("Default", "DisplayConfirmScreen", "YES");
    Outcome out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
      auto* groups = qobject_cast<QAbstractItemView*>(d.Main().ControlWidget(MainGroups));
      Click(groups, 0);
      d.Click(MainIncludeCover);
      d.Type(MainMessage, "Hello");
      bool shown = false;
      Driver::When("ConfirmBeforeSend", [&](QWidget* confirm) {
        Driver::When("SendToList", [&](QWidget* top) {
          top->activateWindow();
          EXPECT_TRUE(QTest::qWaitForWindowActive(top, 5000));
          QAbstractItemView* list = ListOf(top, "?List1");
          if (list) {
            EXPECT_EQ(Highlighted(list), (std::set<int>{0, 1, 2})) << "every recipient starts highlighted";
            way.act(top, list, row, names[static_cast<size_t>(row)][0]);
            EXPECT_EQ(Highlighted(list), std::set<int>{row}) << way.name;
            shown = true;
          }
          Press(top, "?Close");
        });
        Press(confirm, "?Show");
        if (!Driver::WaitUntil([] { return !Driver::TopWindow("SendToList"); }, std::chrono::seconds(20)))
          ADD_FAILURE() << "the Send to list stayed open";
        Press(confirm, "?Send");
      });
      d.Click(MainSend);
      EXPECT_TRUE(Driver::WaitUntil([&] { return m.Requests().size() == 1; }, std::chrono::seconds(30))) << way.name;
      EXPECT_TRUE(shown) << way.name;
      d.ChooseMenu({"&File", "Exit"});
    });
    EXPECT_EQ(out.exitCode, 0) << way.name << "\n" << out.output;
    ASSERT_EQ(m.Requests().size(), 1u) << way.name << "\n" << out.output;
    const std::string request = m.Requests()[0];
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(request.find("To:" + names[i]) != std::string::npos, static_cast<int>(i) == row)
          << way.name << ": " << names[i] << "\n"
          << request;
  }
}
