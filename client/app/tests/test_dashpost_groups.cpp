// Group and Recipient Setup in the real program, on a group larger than
// the member list's page: the list shows the group's members a page at a
// time in each order "Sort by:" offers, moved through with the keys a
// person uses, and Add and Remove show on the page at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "client/records/records.h"
#include "tests/support/dashpost_harness.h"

using namespace mvn::client;
using mvntest::dashpost::Driver;
using mvntest::dashpost::Machine;
using mvntest::dashpost::Outcome;
using mvntest::dashpost::RowPoint;

namespace {

struct Person {
  std::string name, company, destination;
  long id = 0;
  std::string Shown() const { return name + "|" + company + "|" + destination; }
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The members in an order of the address book's keys: the field without
// regard to case, then the order the records were added in.
std::vector<std::string> InOrder(std::vector<Person> people, int order) {
  auto field = [order](const Person& p) { return Lower(order == 0 ? p.name : order == 1 ? p.company : p.destination); };
  std::stable_sort(people.begin(), people.end(), [&](const Person& a, const Person& b) { return field(a) < field(b); });
  std::vector<std::string> shown;
  for (const Person& p : people) shown.push_back(p.Shown());
  return shown;
}

std::string RowText(QAbstractItemView* view, int row) {
  auto* m = view->model();
  std::string text;
  for (int c = 0; c < 3; ++c) text += (c ? "|" : "") + m->data(m->index(row, c)).toString().toStdString();
  return text;
}

std::vector<std::string> Page(QAbstractItemView* view) {
  std::vector<std::string> rows;
  for (int r = 0; r < view->model()->rowCount(); ++r) rows.push_back(RowText(view, r));
  return rows;
}

std::string Highlighted(QAbstractItemView* view) {
  return view->currentIndex().isValid() ? RowText(view, view->currentIndex().row()) : std::string("(none)");
}

void Key(QWidget* w, Qt::Key key) {
  QTest::keyClick(w, key);
  QApplication::processEvents();
}

void ClickTab(QWidget* window, const char* sheet, int tab) {
  auto* tabs = window->findChild<QTabWidget*>(sheet);
  ASSERT_NE(tabs, nullptr) << sheet;
  QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, tabs->tabBar()->tabRect(tab).center());
  QApplication::processEvents();
}

std::vector<std::string> Slice(const std::vector<std::string>& v, size_t from, size_t n) {
  from = std::min(from, v.size());
  return std::vector<std::string>(v.begin() + static_cast<long>(from),
                                  v.begin() + static_cast<long>(std::min(v.size(), from + n)));
}

}  // namespace

// 37 members of 45 records, names, companies and destinations in random
// order (two members of the same name, companies shared): every order of
// "Sort by:" lists exactly the members, read with arrow keys one by one
// across the pages, with PageDown, End and PageUp; a name typed in the list
// finds its member off the page; a membership whose record was deleted
// shows nothing. Remove takes the highlighted member off the
// page shown, the next one highlighted in its place; Add from "All" shows
// the added member highlighted on "Group Members".
TEST(DashpostGroups, TheMemberListReadsTheGroupAPageAtATime) {
  Machine m;
  std::mt19937 random(52);
  const char* first[] = {"Ann", "bob", "Cy", "Dee", "eve", "Fay", "Gil", "Hal", "Ida"};
  const char* last[] = {"Ng", "Park", "de Vries", "Okafor", "Quinn"};
  std::vector<std::string> names;
  for (const char* f : first)
    for (const char* l : last) names.push_back(std::string(f) + " " + l);
  std::shuffle(names.begin(), names.end(), random);
  names.resize(44);
  names.push_back(names[3]);  // the same name twice, both members
  const char* companies[] = {"Acme", "zenith", "Bolt", "Mira"};
  std::vector<Person> members, outside;
  for (size_t i = 0; i < names.size(); ++i) {
    Person p{names[i], companies[random() % 4], "+44 20 " + std::to_string(1000000 + random() % 9000000)};
    p.id = m.AddRecord(p.name, p.company, p.destination);
    (i % 5 == 4 && i != 44 ? outside : members).push_back(p);
  }
  ASSERT_EQ(members.size(), 37u);
  // One more member whose record is deleted afterwards.
  const long gone = m.AddRecord("Gone Member", "Acme", "+44 20 0000000");
  std::vector<long> ids;
  for (const Person& p : members) ids.push_back(p.id);
  ids.push_back(gone);
  m.AddGroup("Big", ids);
  m.AddGroup("Small", {members[0].id});
  {
    Dictionary& d = InitDictionary();
    ASSERT_TRUE(d.SetAddressBookFiles((m.Dir() / "book").string(), "KEYED"));
    ASSERT_EQ(d.OpenAddressBook(), 0);
    auto& c = d.File("MVClients");
    c.Buffer().Clear();
    c.Buffer().SetLong("PK_MVClientID", gone);
    ASSERT_EQ(c.TryFetch("MVC:KeyPK_MVClientID"), 0);
    ASSERT_EQ(c.TryDelete(), 0);
    KillDictionary();
  }
  const Person added = outside[0];
  // The driver runs in the program's process: what it finds out for the
  // check of the book afterwards goes through a file.
  const std::filesystem::path removedFile = m.Dir() / "removed";

  Outcome out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
    Driver::When("GroupClientSetup", [&](QWidget* w) {
      // "Big", the first group, is picked on opening.
      ClickTab(w, "?Sheet_recipients", 0);
      auto* view = w->findChild<QAbstractItemView*>("?List_relatedClients");
      auto* sort = w->findChild<QComboBox*>("?SortBy");
      ASSERT_NE(view, nullptr);
      ASSERT_NE(sort, nullptr);
      ASSERT_TRUE(view->isVisible());
      const size_t page = static_cast<size_t>(view->model()->rowCount());
      ASSERT_GE(page, 3u);
      ASSERT_LT(page * 2, members.size()) << "the group spans several pages";
      for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE("order " + std::to_string(order));
        if (order > 0) Key(sort, Qt::Key_Down);  // "Sort by:" the next order
        ASSERT_EQ(sort->currentIndex(), order);
        const std::vector<std::string> all = InOrder(members, order);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(view, 0));
        Key(view, Qt::Key_Home);
        EXPECT_EQ(Page(view), Slice(all, 0, page));
        // Down, one member after another, across the pages to the last.
        std::vector<std::string> walked{Highlighted(view)};
        for (size_t i = 1; i < all.size(); ++i) {
          Key(view, Qt::Key_Down);
          walked.push_back(Highlighted(view));
        }
        EXPECT_EQ(walked, all);
        Key(view, Qt::Key_Down);
        EXPECT_EQ(Highlighted(view), all.back()) << "nothing after the last";
        Key(view, Qt::Key_Home);
        Key(view, Qt::Key_PageDown);
        EXPECT_EQ(Page(view), Slice(all, page, page));
        Key(view, Qt::Key_End);
        EXPECT_EQ(Page(view), Slice(all, all.size() - page, page));
        EXPECT_EQ(Highlighted(view), all.back());
        Key(view, Qt::Key_PageUp);
        EXPECT_EQ(Page(view), Slice(all, all.size() - 2 * page, page));
      }
      // Typing a name in the list finds its first member wherever it is.
      Key(sort, Qt::Key_Home);
      {
        const std::vector<std::string> all = InOrder(members, 0);
        const std::string wanted = all[all.size() - 3];
        const std::string name = wanted.substr(0, wanted.find('|'));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(view, 0));
        Key(view, Qt::Key_Home);
        QTest::keyClicks(view, QString::fromStdString(Lower(name)));
        QApplication::processEvents();
        auto first =
            std::find_if(all.begin(), all.end(), [&](const std::string& row) { return row.rfind(name + "|", 0) == 0; });
        EXPECT_EQ(Highlighted(view), *first);
      }
      // Back to "Contact Person"; the second page, its third row removed.
      Key(sort, Qt::Key_Home);
      ASSERT_EQ(sort->currentIndex(), 0);
      std::vector<std::string> all = InOrder(members, 0);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(view, 0));
      Key(view, Qt::Key_Home);
      Key(view, Qt::Key_PageDown);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(view, 2));
      ASSERT_EQ(Highlighted(view), all[page + 2]);
      for (const Person& p : members)
        if (p.Shown() == all[page + 2]) std::ofstream(removedFile) << p.id;
      Driver::Click(w, "?Button_removeFromGroup");
      QApplication::processEvents();
      const std::string next = all[page + 3];
      all.erase(all.begin() + static_cast<long>(page + 2));
      EXPECT_EQ(Page(view), Slice(all, page, page)) << "the page where it was, without it";
      EXPECT_EQ(Highlighted(view), next);
      // Add one from "All", found by typing its name into the recipients'
      // list (which goes on in that list's own locator, not the groups').
      ClickTab(w, "?Sheet_recipients", 1);
      auto* allClients = w->findChild<QAbstractItemView*>("?Browse_clients");
      auto* groups = w->findChild<QAbstractItemView*>("?Browse_groups");
      ASSERT_NE(allClients, nullptr);
      ASSERT_NE(groups, nullptr);
      const std::string groupBefore = groups->currentIndex().data().toString().toStdString();
      QTest::mouseClick(allClients->viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(allClients, 0));
      QTest::keyClicks(allClients, QString::fromStdString(added.name));
      QApplication::processEvents();
      EXPECT_EQ(allClients->currentIndex().data().toString().toStdString(), added.name);
      EXPECT_EQ(groups->currentIndex().data().toString().toStdString(), groupBefore);
      Driver::Click(w, "?Button_addToGroup");
      ClickTab(w, "?Sheet_recipients", 0);
      EXPECT_EQ(Highlighted(view), added.Shown());
      EXPECT_THAT(Page(view), ::testing::Contains(added.Shown()));
      Driver::Click(w, "?Close");
    });
    d.ChooseMenu({"Address &Books", "&Group Setup"});
    EXPECT_TRUE(Driver::WaitUntil([] { return !Driver::TopWindow("GroupClientSetup"); }, std::chrono::seconds(60)));
    d.ChooseMenu({"&File", "Exit"});
  });
  EXPECT_EQ(out.exitCode, 0) << out.output;
  EXPECT_FALSE(out.timedOut) << out.output;
  // The book holds what the window showed.
  long removedId = 0;
  std::ifstream(removedFile) >> removedId;
  ASSERT_NE(removedId, 0);
  Dictionary& d = InitDictionary();
  ASSERT_TRUE(d.SetAddressBookFiles((m.Dir() / "book").string(), "KEYED"));
  ASSERT_EQ(d.OpenAddressBook(), 0);
  auto& g = d.File("MVGroupClient");
  for (auto [id, expected] : {std::pair{removedId, 1}, {added.id, 0}, {members[5].id, 0}}) {
    g.Buffer().Clear();
    g.Buffer().Set("GroupID", "Big");
    g.Buffer().SetLong("FK_MVClientID", id);
    EXPECT_EQ(g.TryFetch("MVGC:KeyUnique") != 0, expected != 0) << id;
  }
  KillDictionary();
}
