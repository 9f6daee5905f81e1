// The real dashpost program where what a person types or reads depends on
// what the window did just before: the lookup that fills the recipient
// while the person goes on typing, and texts that a language file gives.
// Each run is the whole program on a private machine (dashpost_harness.h),
// operated with keys and clicks.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <fstream>

#include "tests/support/dashpost_harness.h"
#include "tests/support/windowtest.h"
#include "framework/core/strings.h"

namespace fs = std::filesystem;
namespace fw = mvn::framework;
using namespace mvn::client;
using mvntest::dashpost::Driver;
using mvntest::dashpost::Machine;
using mvntest::dashpost::Outcome;
using mvntest::dashpost::RequestLines;

namespace {

// Keys typed where the focus is, as a person types without looking.
void TypeWhereTheFocusIs(const char* text) {
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr) << "nothing has the focus";
  QTest::keyClicks(focus, text);
}
void PressWhereTheFocusIs(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr) << "nothing has the focus";
  QTest::keyClick(focus, key, modifiers);
}

// Clicks into the message, types it and sends.
void WriteMessageAndSend(Driver& d, Machine& m, size_t requestsBefore) {
  QWidget* message = d.Main().ControlWidget(MainMessage);
  auto* plain = qobject_cast<QPlainTextEdit*>(message);
  ASSERT_NE(plain, nullptr);
  QTest::mouseClick(plain->viewport(), Qt::LeftButton);
  TypeWhereTheFocusIs("Hello");
  ASSERT_TRUE(d.Main().ControlWidget(MainSend)->isEnabled());
  d.Click(MainSend);
  EXPECT_TRUE(Driver::WaitUntil([&] { return m.Requests().size() == requestsBefore + 1; }));
}

}  // namespace

// The lookup as the Attention field is left: Tab moves to the destination
// with its text selected, so a number typed then replaces the found one;
// a mnemonic pressed right after typing the name takes the focus where
// the person sent it, and the found recipient goes out unchanged.
TEST(DashpostTyping, TheLookupSelectsTheDestinationAndHonoursAMnemonic) {
  Machine m;
  m.AddRecord("Bob Jones", "Example Ltd", "+44 20 7946 0000");
  Outcome out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
    // Tab: the found record fills the fields; the retyped number replaces it.
    d.Type(MainTo, "Bob");
    EXPECT_EQ(d.Text(MainCompany), "Example Ltd");
    auto* destination = qobject_cast<QLineEdit*>(d.Main().ControlWidget(MainDestination));
    ASSERT_NE(destination, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), destination);
    EXPECT_EQ(destination->selectedText().toStdString(), "+44 20 7946 0000");
    TypeWhereTheFocusIs("+44 20 7946 1234");
    EXPECT_EQ(d.Text(MainDestination), "+44 20 7946 1234");
    d.Click(MainIncludeCover);
    WriteMessageAndSend(d, m, 0);

    // A mnemonic straight after the name: the check box it names gets the
    // focus and is ticked; the destination does not take the focus back.
    QWidget* to = d.Main().ControlWidget(MainTo);
    QTest::mouseClick(to, Qt::LeftButton);
    QTest::keyClick(to, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(to, "Bob");
    const bool wasChecked = qobject_cast<QCheckBox*>(d.Main().ControlWidget(MainIncludeCover))->isChecked();
    PressWhereTheFocusIs(Qt::Key_I, Qt::AltModifier);
    auto* include = qobject_cast<QCheckBox*>(d.Main().ControlWidget(MainIncludeCover));
    EXPECT_TRUE(Driver::WaitUntil([&] { return include->isChecked() != wasChecked; }))
        << "Alt+I did not tick the check box";
    EXPECT_EQ(QApplication::focusWidget(), include) << "the focus went elsewhere after Alt+I";
    EXPECT_EQ(d.Text(MainDestination), "+44 20 7946 0000") << "the lookup still filled the recipient";
    // A person who unticked it by that key ticks it again with Space.
    if (!include->isChecked()) PressWhereTheFocusIs(Qt::Key_Space);
    EXPECT_TRUE(include->isChecked());
    WriteMessageAndSend(d, m, 1);
    d.ChooseMenu({"&File", "Exit"});
  });
  EXPECT_EQ(out.exitCode, 0) << out.output;
  ASSERT_EQ(m.Requests().size(), 2u) << out.output;
  EXPECT_EQ(RequestLines(m.Requests()[0], {"Destination:"}), "Destination:+44 20 7946 1234\n");
  EXPECT_EQ(RequestLines(m.Requests()[1], {"Destination:", "To:", "Company:"}),
            "Destination:+44 20 7946 0000\nTo:Bob Jones\nCompany:Example Ltd\n");
}

namespace {

// Replaces each whole text of a language file that the table names by its
// translation, as a translator edits the file.
void Translate(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& table) {
  ASSERT_TRUE(windowtest::RewriteLanguageTexts(path, [&](const std::string& text) {
    for (const auto& [english, translated] : table)
      if (text == english) return translated;
    return text;
  })) << path;
}

// The visible texts of a menu of the menu bar (separators left out).
std::vector<std::string> MenuTexts(Driver& d, const char* menu) {
  std::vector<std::string> texts;
  for (QAction* top : d.Main().Widget()->menuBar()->actions())
    if (top->text() == menu && top->menu())
      for (QAction* a : top->menu()->actions())
        if (!a->isSeparator() && a->isVisible()) texts.push_back(a->text().toStdString());
  return texts;
}

// The prompts a window shows, from the top down.
std::vector<std::string> ShownPrompts(QWidget* top) {
  std::vector<std::pair<int, std::string>> shown;
  for (QLabel* l : top->findChildren<QLabel*>())
    if (l->isVisibleTo(top) && l->objectName().startsWith('?'))
      shown.emplace_back(l->mapTo(top, QPoint(0, 0)).y(), l->text().toStdString());
  std::sort(shown.begin(), shown.end());
  std::vector<std::string> texts;
  for (auto& [y, text] : shown) texts.push_back(text);
  return texts;
}

}  // namespace

// A German Dashpost made as a translator makes it: the English texts
// captured with "/L", the file edited, the program started again. The
// Address Books menu shows its translated items (also after it is rebuilt
// by creating a book), and the name and description prompt asks each
// mode's own question although all three share one section.
TEST(DashpostTyping, AGermanLanguageFileTranslatesTheBookMenuAndEachPromptMode) {
  Machine m;
  m.Set("Default", "DefaultLanguage", "GERMAN");
  fs::path lng = m.IniPath();
  lng.replace_extension();
  lng += "_GERMAN.LNG";
  struct Mode {
    std::vector<const char*> menu;
    std::vector<std::string> english, german;
  };
  const Mode modes[] = {
      {{"&Setup", "Create a Cover Page"},
       {"Cover page name:", "Cover page description:"},
       {"Name des Deckblatts:", "Beschreibung des Deckblatts:"}},
      {{"&Setup", "Create a Remote File"},
       {"Image file name:", "Image file description:"},
       {"Name der Bilddatei:", "Beschreibung der Bilddatei:"}},
      {{"Address &Books", "Create an Address Book"},
       {"Address book display name:", "Address book file name (use a full pathname):"},
       {"Angezeigter Name des Adressbuchs:", "Datei des Adressbuchs (mit vollem Pfad):"}},
  };
  // The capture: every prompt mode opened once.
  Outcome out = mvntest::dashpost::Run(m, {"/L"}, [&](Driver& d) {
    for (const Mode& mode : modes) {
      Driver::When("GetNameValuesDialog", [](QWidget* top) { Driver::Click(top, "?Cancel"); });
      d.ChooseMenu({mode.menu[0], mode.menu[1]});
      EXPECT_TRUE(Driver::WaitUntil([] { return !Driver::TopWindow("GetNameValuesDialog"); }));
    }
    d.ChooseMenu({"&File", "Exit"});
  });
  ASSERT_EQ(out.exitCode, 0) << out.output;
  std::vector<std::pair<std::string, std::string>> table = {
      {"Address &Books", "Adress&bücher"},
      {"Create an Address Book", "Adressbuch anlegen"},
      {"View Current Address Book", "Aktuelles Adressbuch anzeigen"},
      {"&Group Setup", "&Gruppen einrichten"}};
  for (const Mode& mode : modes)
    for (size_t i = 0; i < 2; ++i) table.emplace_back(mode.english[i], mode.german[i]);
  Translate(lng, table);

  auto bookMenuEnds = [&](Driver& d) {
    std::vector<std::string> items = MenuTexts(d, "Adress&bücher");
    if (items.size() < 3) return std::string("(menu not found or too short)");
    std::string tail;
    for (size_t i = items.size() - 3; i < items.size(); ++i) tail += items[i] + "|";
    return tail;
  };
  out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
    EXPECT_EQ(bookMenuEnds(d), "Adressbuch anlegen|Aktuelles Adressbuch anzeigen|&Gruppen einrichten|");
    for (const Mode& mode : modes) {
      SCOPED_TRACE(mode.menu[1]);
      std::vector<std::string> shown;
      Driver::When("GetNameValuesDialog", [&](QWidget* top) {
        shown = ShownPrompts(top);
        Driver::Click(top, "?Cancel");
      });
      d.ChooseMenu({mode.menu[0] == std::string("Address &Books") ? "Adress&bücher" : mode.menu[0],
                    mode.menu[0] == std::string("Address &Books") ? "Adressbuch anlegen" : mode.menu[1]});
      EXPECT_TRUE(Driver::WaitUntil([] { return !Driver::TopWindow("GetNameValuesDialog"); }));
      EXPECT_EQ(shown, mode.german);
    }
    // A book created rebuilds the menu: its fixed items stay translated.
    Driver::When("GetNameValuesDialog", [&](QWidget* top) {
      auto* name = top->findChild<QLineEdit*>("?g_NameValueDialog:Name");
      auto* file = top->findChild<QLineEdit*>("?g_NameValueDialog:Value");
      ASSERT_TRUE(name && file);
      QTest::keyClicks(name, "Team");
      QTest::keyClicks(file, QString::fromStdString((m.Dir() / "team.kdf").string()));
      Driver::Click(top, "?OK");
    });
    d.ChooseMenu({"Adress&bücher", "Adressbuch anlegen"});
    EXPECT_TRUE(Driver::WaitUntil([] { return !Driver::TopWindow("GetNameValuesDialog"); }));
    EXPECT_EQ(MenuTexts(d, "Adress&bücher").size(), 5u) << "two books and the three items";
    EXPECT_EQ(bookMenuEnds(d), "Adressbuch anlegen|Aktuelles Adressbuch anzeigen|&Gruppen einrichten|");
    d.ChooseMenu({"&File", "Exit"});
  });
  EXPECT_EQ(out.exitCode, 0) << out.output;
}
