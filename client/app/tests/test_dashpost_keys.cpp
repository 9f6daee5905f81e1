// The send window by keyboard alone, in the real program: every key goes
// to the window as a person's keyboard does (the window system hands it to
// the control with the focus), and the test judges by where the focus is,
// what the fields hold and what reaches the delivery command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/dashpost_harness.h"

namespace fs = std::filesystem;
using namespace mvn::client;
using mvntest::dashpost::Driver;
using mvntest::dashpost::Machine;
using mvntest::dashpost::Outcome;
using mvntest::dashpost::TypeInto;

namespace {

void Key(QWidget* top, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QTest::keyClick(top->windowHandle(), key, modifiers);
  QApplication::processEvents();
}

void Type(QWidget* top, const char* text) { TypeInto(top->windowHandle(), QString::fromUtf8(text)); }

// Presses Tab (or Shift+Tab) until reached() holds, at most 60 times;
// whether it held.
bool TabUntil(QWidget* top, const std::function<bool()>& reached, bool back = false) {
  for (int i = 0; i < 60; ++i) {
    if (reached()) return true;
    Key(top, Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
  }
  return reached();
}

std::set<int> Highlighted(QWidget* list) {
  std::set<int> rows;
  auto* view = qobject_cast<QAbstractItemView*>(list);
  for (const QModelIndex& i : view->selectionModel()->selectedIndexes()) rows.insert(i.row());
  return rows;
}

// The names of the recipients a request is for (its "To:" lines).
std::set<std::string> Recipients(const std::string& request) {
  std::set<std::string> names;
  size_t at = 0;
  while ((at = request.find("\nTo:", at)) != std::string::npos) {
    at += 4;
    std::string name = request.substr(at, request.find_first_of("\r\n", at) - at);
    name.erase(name.find_last_not_of(' ') + 1);
    names.insert(name);
  }
  return names;
}

}  // namespace

// A group sent with a document of one's own and a cover message, by
// keyboard alone: "&Groups" puts the focus in the group list, Space and
// Control+Space mark, Tab leaves the list; the message takes no Tab; the
// Local Files list is reached by Tab and Shift+F10 adds the document; Send
// Fax by its letter. Before that, Alt+E with Send Fax off types nothing.
TEST(DashpostKeys, AGroupWithADocumentIsSentByKeyboardAlone) {
  Machine m;
  long ann = m.AddRecord("Ann Lee", "Alpha Co", "+1 555 0101");
  long bob = m.AddRecord("Bob Jones", "Beta Ltd", "+1 555 0102");
  long cy = m.AddRecord("Cy Wu", "Gamma plc", "+1 555 0103");
  m.AddGroup("Faxers", {ann, bob});
  m.AddGroup("Others", {cy});
  fs::path document = m.Dir() / "report.txt";
  std::ofstream(document) << "The report.\n";
  Outcome out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
    QWidget* top = d.Main().Widget();
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top, 5000));
    QWidget* groups = d.Main().ControlWidget(MainGroups);
    QWidget* local = d.Main().ControlWidget(MainLocalFiles);
    QWidget* sendAll = d.Main().ControlWidget(MainSendToAll);
    auto* message = qobject_cast<QPlainTextEdit*>(d.Main().ControlWidget(MainMessage));
    auto focus = [] { return QApplication::focusWidget(); };

    // Nothing to send yet: Alt+E types no "e" into the field with the focus.
    ASSERT_FALSE(d.Main().ControlWidget(MainSend)->isEnabled());
    QWidget* first = focus();
    ASSERT_NE(first, nullptr);
    Key(top, Qt::Key_E, Qt::AltModifier);
    if (auto* e = qobject_cast<QLineEdit*>(first)) {
      EXPECT_EQ(e->text().toStdString().find('e'), std::string::npos) << e->text().toStdString();
    }
    EXPECT_EQ(d.Text(MainTo), "");

    // The group list by its tab's letter; Space marks the first group,
    // Control+Down moves on without marking, Control+Space marks and unmarks.
    Key(top, Qt::Key_G, Qt::AltModifier);
    ASSERT_TRUE(Driver::WaitUntil([&] { return focus() == groups; })) << "Alt+G left the focus outside the groups";
    Key(top, Qt::Key_Space);
    EXPECT_EQ(Highlighted(groups), std::set<int>{0});
    Key(top, Qt::Key_Down, Qt::ControlModifier);
    Key(top, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(Highlighted(groups), (std::set<int>{0, 1}));
    Key(top, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(Highlighted(groups), std::set<int>{0});
    // Tab leaves the list and Shift+Tab comes back to it.
    Key(top, Qt::Key_Tab);
    EXPECT_NE(focus(), groups) << "Tab stayed in the group list";
    Key(top, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focus(), groups) << "Shift+Tab did not come back";

    // "Send to all recipients" is on the way of Tab (left as it is).
    EXPECT_TRUE(TabUntil(top, [&] { return focus() == sendAll; })) << "Tab never reaches Send to all recipients";

    // The cover message: its check and its tab by their letters; Tab and
    // Control+Tab leave the text and put nothing into it.
    Key(top, Qt::Key_I, Qt::AltModifier);
    EXPECT_TRUE(Driver::WaitUntil([&] { return d.Main().IsChecked(MainIncludeCover); }));
    Key(top, Qt::Key_M, Qt::AltModifier);
    ASSERT_TRUE(Driver::WaitUntil([&] { return focus() == message; })) << "Alt+M left the focus outside the message";
    Type(top, "Hello");
    Key(top, Qt::Key_Tab);
    EXPECT_NE(focus(), message) << "Tab stayed in the message";
    Key(top, Qt::Key_M, Qt::AltModifier);
    ASSERT_TRUE(Driver::WaitUntil([&] { return focus() == message; }));
    Key(top, Qt::Key_End, Qt::ControlModifier);
    Type(top, " all");
    Key(top, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_NE(focus(), message) << "Control+Tab stayed in the message";
    EXPECT_EQ(message->toPlainText().toStdString(), "Hello all");

    // The Local Files tab: Tab to the attachments' tab bar, the arrows to
    // the tab, Tab into its list.
    auto* sheet = qobject_cast<QTabWidget*>(d.Main().ControlWidget(MainSheetAttach));
    ASSERT_TRUE(TabUntil(top, [&] { return focus() == sheet->tabBar() || focus() == local; }))
        << "Tab never reaches the attachments";
    for (int i = 0; i < 4 && sheet->currentWidget() != d.Main().ControlWidget(MainTabLocal); ++i)
      Key(top, Qt::Key_Right);
    ASSERT_EQ(sheet->currentWidget(), d.Main().ControlWidget(MainTabLocal));
    EXPECT_TRUE(TabUntil(top, [&] { return focus() == local; })) << "Tab never reaches the Local Files list";
    // Shift+F10: the list's popup; its first item adds a file, chosen in the
    // file dialog by its typed name.
    Driver::When("PopupMenu", [](QWidget* menu) {
      QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    Driver::When("FileDialog", [&](QWidget* dialog) {
      dialog->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(dialog, 5000)) << "the file dialog is not active";
      TypeInto(dialog->windowHandle(), QString::fromStdString(document.string()));
      QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
      if (!Driver::WaitUntil([dialog] { return !dialog->isVisible(); }, std::chrono::seconds(5))) {
        ADD_FAILURE() << "the file dialog stayed open";
        dialog->close();
      }
    });

    Key(top, Qt::Key_F10, Qt::ShiftModifier);
    auto* files = qobject_cast<QAbstractItemView*>(local);
    ASSERT_TRUE(Driver::WaitUntil([&] { return files->model()->rowCount() == 1; })) << "no file added";

    // Send Fax by its letter.
    ASSERT_TRUE(Driver::WaitUntil([&] { return d.Main().ControlWidget(MainSend)->isEnabled(); }));
    top->activateWindow();
    Key(top, Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(Driver::WaitUntil([&] { return m.Requests().size() == 1; }, std::chrono::seconds(20)));
    d.ChooseMenu({"&File", "Exit"});
  });
  EXPECT_EQ(out.exitCode, 0) << out.output;
  ASSERT_EQ(m.Requests().size(), 1u) << out.output;
  const std::string request = m.Requests()[0];
  EXPECT_EQ(Recipients(request), (std::set<std::string>{"Ann Lee", "Bob Jones"})) << request;
  EXPECT_THAT(request, ::testing::HasSubstr("\r\n!ExtAttachment,report.txt,")) << request;
  EXPECT_THAT(request, ::testing::HasSubstr("Hello all")) << request;
  EXPECT_EQ(request.find('\t'), std::string::npos) << "a tab character was sent";
}

// Send Fax follows the destination as it is typed: a click on it right
// after typing, with the focus still in the field, sends.
TEST(DashpostKeys, SendFaxIsOnWhileTheDestinationIsTyped) {
  Machine m;
  Outcome out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
    QWidget* top = d.Main().Widget();
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top, 5000));
    Key(top, Qt::Key_I, Qt::AltModifier);
    ASSERT_TRUE(Driver::WaitUntil([&] { return d.Main().IsChecked(MainIncludeCover); }));
    Key(top, Qt::Key_M, Qt::AltModifier);
    ASSERT_TRUE(Driver::WaitUntil([&] { return QApplication::focusWidget() == d.Main().ControlWidget(MainMessage); }));
    Type(top, "Hello");
    QWidget* send = d.Main().ControlWidget(MainSend);
    EXPECT_FALSE(send->isEnabled()) << "Send Fax on without a destination";
    QWidget* destination = d.Main().ControlWidget(MainDestination);
    QTest::mouseClick(destination, Qt::LeftButton);
    Type(top, "+44 20 7946 0000");
    EXPECT_EQ(QApplication::focusWidget(), destination);
    EXPECT_TRUE(send->isEnabled()) << "Send Fax still off after the destination was typed";
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_TRUE(Driver::WaitUntil([&] { return m.Requests().size() == 1; }, std::chrono::seconds(20)));
    d.ChooseMenu({"&File", "Exit"});
  });
  EXPECT_EQ(out.exitCode, 0) << out.output;
  ASSERT_EQ(m.Requests().size(), 1u) << out.output;
  EXPECT_THAT(m.Requests()[0], ::testing::HasSubstr("+44 20 7946 0000")) << m.Requests()[0];
}
