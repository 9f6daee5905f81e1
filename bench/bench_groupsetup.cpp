// Group and Recipient Setup as a person uses it, through the real program,
// on a large book; each action timed from its input event until the window
// is still, with the sqlite3 program reading the same members beside it.
//
// The book (made once per size and kept under bench-data) holds n address
// records with names, companies and numbers drawn at random (so the names
// arrive in no key's order) and every column a person fills in; three
// groups: "Big customers" (100,000 members, or n - 2,000 in a smaller
// book), "Contractors" (100) between them in name order, and "Dealers"
// (1,000). The record first in name order belongs to no group: it is the
// recipient added and removed.
//
// Every run starts a fresh dashpost (ProgramMain in a child process,
// offscreen, through the dashpost harness). In it the window is opened and
// worked through several passes: the first pass is the cold figure, the
// later ones are warm (the book's pages and the heap already used). A pass:
//   open       Address Books > Group Setup, from the click on the menu item
//              (the window opens on its first group, the big one);
//   pick       the right side switched to "Group Members" (not timed), a
//              click on the group's row on the left "All" tab, until its
//              members are shown (checked: the first row is the group's
//              first member in name order);
//   off/onto   Down or Up to the neighbour group ("off") and back onto the
//              group ("onto");
//   add/remove the right side on "All" (not timed), its first row picked,
//              the group picked, a click on "Add to Group" and then on
//              "Remove from Group" (checked: the book holds the membership
//              after Add and not after Remove);
//   memory     the program's resident size (VmRSS) before the window opens
//              and after it closed, each after the program settled.
// "Still" is: the handler returned, rounds of event processing deliver no
// event at all for 100 ms (the time of the last round that delivered one is
// taken), and a grab of the whole window painted it once more (its time is
// added). The text cursor's blinking is turned off in the child, the
// hover tips are kept from showing, and before each action timed the
// program is left a double-click interval to finish what earlier clicks
// started, so the events counted are the action's own.
//
// Anchors, in the same runs: the sqlite3 program (fork to exit) reading the
// group's members joined with their records in name order, and inserting
// and deleting one membership.
//
// Usage: bench_groupsetup [--records=N[,N...]] [--runs=R] [--passes=P]
//                         [--data=DIR] [--display=:NN]
// Defaults: 1000000 records, 7 runs, 3 passes, DIR = bench-data beside the
// bench directory of the build.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/randomwords.h"
#include "client/records/records.h"
#include "tests/support/dashpost_harness.h"
#include "tests/support/qtwait.h"
#include "tests/support/random.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using mvntest::dashpost::Driver;
using mvntest::dashpost::Machine;

constexpr double kGoalMs = 100;         // each action, until the window is still
constexpr double kGrowthRatio = 1.5;    // 100k-member figure at most x1.5 the 1k one ...
constexpr double kGrowthSlackMs = 20;   // ... or at most 20 ms above it
// The resident size after the window closed, against before it opened:
// within 4 MiB from the second opening of a process on; the first opening
// also pages in code and fills Qt's caches once (5.0-5.2 MiB kept with an
// 18,000-member group, 5.6-5.7 MiB with 98,000 and 100,000: not the
// group's), so it may keep up to 8 MiB.
constexpr double kMemorySlackMiB = 4;
constexpr double kMemoryFirstMiB = 8;
constexpr double kQuietSeconds = 0.1;  // no event for this long: still

const char* const kBig = "Big customers";
const char* const kNeighbour = "Contractors";
const char* const kSmall = "Dealers";
constexpr int kSmallMembers = 1000, kNeighbourMembers = 100;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Load() {
  double l = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

// The machine's own first touch of fresh memory: 4 MiB mapped, written
// and unmapped, the slowest of 20 (ms). Where the host backs a guest's
// pages on demand, a first touch now and then takes 50 to 150 ms; any
// action that paints or allocates then shows it as a spike, so it is
// printed beside the load.
double FreshMemoryWorstMs() {
  double worst = 0;
  const size_t n = size_t{4} << 20;
  for (int i = 0; i < 20; ++i) {
    double t0 = Now();
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return -1;
    std::memset(p, 1, n);
    munmap(p, n);
    worst = std::max(worst, (Now() - t0) * 1000);
  }
  return worst;
}

double RssMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// ---------------------------------------------------------------------------
// The book

struct Book {
  int records = 0, bigMembers = 0;
  fs::path base;     // what the INI's Database Pathname names
  std::string file;  // the database itself
  long outsider = 0; // the first record in name order, in no group
  std::string outsiderName;
  std::map<std::string, std::string> firstMember;  // group -> its first member's name
};

using mvnbench::RandomWord;

std::string Digits(mvntest::Random& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + r.Below(10));
  return s;
}

bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "?");
  sqlite3_free(error);
  return false;
}

// Fills the empty book the program made: the records, then the groups.
// One transaction with a large page cache; the rows are what the program
// stores for them (text as typed, numbers as integers, every other column
// its default).
bool Fill(const std::string& file, int n, int bigMembers) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(db, "PRAGMA cache_size=-1000000; PRAGMA synchronous=OFF; BEGIN");
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO MVClients (ClientID, Company, FaxNum, Email, PreferredDestination, "
                                "FaxToEmailAttachmentType, Sal, FirstName, LastName, Position, Department, "
                                "PostalAddress, PhysicalAddress, PhoneNum, CellPhone, WebAddress, DisplayName) "
                                "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                                -1, &insert, nullptr) == SQLITE_OK;
  mvntest::Random r(20261213);
  const char* sal[] = {"Mr", "Ms", "Dr", "Mrs"};
  const char* position[] = {"Buyer", "Manager", "Director", "Clerk", "Engineer"};
  const char* department[] = {"Sales", "Purchasing", "Accounts", "Service", "Logistics"};
  for (int i = 1; ok && i <= n; ++i) {
    std::string first = RandomWord(r), last = RandomWord(r), company = RandomWord(r) + " " + RandomWord(r) + " Ltd";
    std::string fax = "+1 " + std::to_string(200 + r.Below(800)) + " " + Digits(r, 7);
    std::string email = first + "." + last + std::to_string(i) + "@example.com";
    for (auto& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string values[] = {first + " " + last,
                            company,
                            fax,
                            email,
                            r.Below(10) == 0 ? email : fax,
                            "PDF",
                            sal[r.Below(4)],
                            first,
                            last,
                            position[r.Below(5)],
                            department[r.Below(5)],
                            std::to_string(1 + r.Below(999)) + " " + RandomWord(r) + " Street\r\n" + RandomWord(r),
                            "Unit " + std::to_string(1 + r.Below(99)) + "\r\n" + RandomWord(r) + " Park",
                            "+1 " + std::to_string(200 + r.Below(800)) + " " + Digits(r, 7),
                            "+1 " + std::to_string(200 + r.Below(800)) + " " + Digits(r, 7),
                            "www." + last + ".example.com",
                            first + " " + last};
    for (int c = 0; c < 17; ++c)
      sqlite3_bind_text(insert, c + 1, values[c].c_str(), static_cast<int>(values[c].size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (rc == SQLITE_CONSTRAINT) {
      --i;  // the same name, company and destination drawn twice: draw again
      continue;
    }
    ok = rc == SQLITE_DONE;
  }
  sqlite3_finalize(insert);
  // The groups: members drawn at random from every record but the first
  // in name order.
  long outsider = 0;
  sqlite3_stmt* s = nullptr;
  if (ok && sqlite3_prepare_v2(db, "SELECT PK_MVClientID FROM MVClients ORDER BY ClientID, PK_MVClientID LIMIT 1", -1,
                               &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    outsider = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  std::vector<long> ids;
  for (long i = 1; i <= n; ++i)
    if (i != outsider) ids.push_back(i);
  for (size_t i = ids.size() - 1; i > 0; --i) std::swap(ids[i], ids[r.Next() % (i + 1)]);
  ok = ok && outsider > 0 &&
       sqlite3_prepare_v2(db, "INSERT INTO MVGroupClient (GroupID, FK_MVClientID) VALUES (?, ?)", -1, &s, nullptr) ==
           SQLITE_OK;
  size_t at = 0;
  for (auto [group, count] : {std::pair<const char*, int>{kBig, bigMembers}, {kNeighbour, kNeighbourMembers},
                              {kSmall, kSmallMembers}}) {
    for (int k = 0; ok && k < count; ++k) {
      sqlite3_bind_text(s, 1, group, -1, SQLITE_STATIC);
      sqlite3_bind_int64(s, 2, ids[at++]);
      ok = sqlite3_step(s) == SQLITE_DONE;
      sqlite3_reset(s);
    }
    ok = ok && Exec(db, std::string("INSERT INTO MVdefaults (GroupID) VALUES ('") + group + "')");
  }
  sqlite3_finalize(s);
  ok = ok && Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

std::string One(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    out = t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_finalize(s);
  return out;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The book of n records from the cache, made first when missing (in a
// child process, so this one stays small for the runs it forks).
Book MakeBook(const fs::path& data, int n) {
  Book b;
  b.records = n;
  b.bigMembers = std::min(100000, n - 2000);
  fs::path dir = data / ("groupsetup-v1-" + std::to_string(n));
  b.base = dir / "book";
  if (!fs::exists(dir)) {
    fs::path making = data / ("groupsetup-v1-" + std::to_string(n) + ".making");
    fs::remove_all(making);
    fs::create_directories(making);
    std::printf("making the book of %d records in %s ...\n", n, dir.c_str());
    std::fflush(stdout);
    double t0 = Now();
    pid_t pid = fork();
    if (pid == 0) {
      // The empty book as the program makes it (its tables and keys).
      mvn::client::Dictionary d;
      std::string why;
      if (!d.SetAddressBookFiles((making / "book").string(), "KEYED", &why) || d.OpenAddressBook() != 0) {
        std::fprintf(stderr, "cannot make the book: %s\n", why.c_str());
        _exit(1);
      }
      std::string file = d.File("MVClients").FilePath();
      d.CloseAll();
      _exit(Fill(file, n, b.bigMembers) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "making the book failed\n");
      std::exit(1);
    }
    fs::rename(making, dir);
    std::printf("made in %.1f s\n", Now() - t0);
  }
  {
    mvn::client::Dictionary d;
    std::string why;
    if (!d.SetAddressBookFiles(b.base.string(), "KEYED", &why) || d.OpenAddressBook() != 0) {
      std::fprintf(stderr, "cannot open the book: %s\n", why.c_str());
      std::exit(1);
    }
    b.file = d.File("MVClients").FilePath();
    d.CloseAll();
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(b.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  b.outsider = std::atol(One(db, "SELECT PK_MVClientID FROM MVClients ORDER BY ClientID, PK_MVClientID LIMIT 1").c_str());
  b.outsiderName = One(db, "SELECT ClientID FROM MVClients WHERE PK_MVClientID = " + std::to_string(b.outsider));
  for (const char* g : {kBig, kNeighbour, kSmall})
    b.firstMember[g] = One(db,
                           "SELECT c.ClientID FROM MVGroupClient m JOIN MVClients c ON c.PK_MVClientID = "
                           "m.FK_MVClientID WHERE m.GroupID = " +
                               Quote(g) + " ORDER BY c.ClientID LIMIT 1");
  sqlite3_close(db);
  return b;
}

int Members(const Book& b, const char* group) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(b.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(db, 5000);
  int n = std::atoi(One(db, "SELECT count(*) FROM MVGroupClient WHERE GroupID = " + Quote(group)).c_str());
  sqlite3_close(db);
  return n;
}

bool IsMember(const Book& b, const char* group, long id) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(b.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(db, 5000);
  bool is = One(db, "SELECT count(*) FROM MVGroupClient WHERE GroupID = " + Quote(group) +
                        " AND FK_MVClientID = " + std::to_string(id)) == "1";
  sqlite3_close(db);
  return is;
}

// ---------------------------------------------------------------------------
// Inside the program

// Every event delivered to any object of the program's thread but a
// timer's tick: Qt's own timers tick on their own (an item view's, the
// application's hover-tip timer), and a tick that changes what is shown
// posts the layout and paint events that are counted. The hover tips are
// kept from showing: a click moves the pointer, which starts the tip timer,
// and the tip would come 0.7 s later, in the middle of whatever action is
// timed then (the synthetic pointer has no one to show them to).
class EventCounter : public QObject {
 public:
  long count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::ToolTip) return true;
    if (e->type() == QEvent::Timer) return false;
    ++count;
    return false;
  }
};
EventCounter* g_counter = nullptr;

// Processes events until the window is still (see the top of the file);
// the time it became still, or a negative number past the deadline.
double Still(QWidget* window) {
  const double deadline = Now() + 120;
  double lastBusy = Now();
  for (;;) {
    long before = g_counter->count;
    QApplication::processEvents(QEventLoop::AllEvents);
    QApplication::sendPostedEvents();
    double t = Now();
    if (g_counter->count != before) {
      lastBusy = t;
    } else if (t - lastBusy >= kQuietSeconds) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (t > deadline) return -1;
  }
  double g0 = Now();
  if (window && window->isVisible()) (void)window->grab();
  return lastBusy + (Now() - g0);
}

// A list of the window by its name; else the one whose name holds also
// (the member list may be a list or a browse, named for either).
QAbstractItemView* View(QWidget* w, const char* name, const char* also = nullptr) {
  auto* v = w->findChild<QAbstractItemView*>(name);
  if (!v && also)
    for (auto* each : w->findChildren<QAbstractItemView*>())
      if (each->objectName().contains(QString::fromUtf8(also), Qt::CaseInsensitive)) v = each;
  if (!v) ADD_FAILURE() << "no list " << name;
  return v;
}

// The row of a list that shows text in one of its cells, -1 for none.
int RowShowing(QAbstractItemView* v, const std::string& text) {
  if (!v || !v->model()) return -1;
  const QString want = QString::fromStdString(text);
  for (int row = 0; row < v->model()->rowCount(); ++row)
    for (int c = 0; c < v->model()->columnCount(); ++c)
      if (v->model()->index(row, c).data().toString().trimmed() == want) return row;
  return -1;
}

bool ShowsInFirstRow(QAbstractItemView* v, const std::string& text) {
  if (!v || !v->model() || v->model()->rowCount() == 0) return false;
  const QString want = QString::fromStdString(text);
  for (int c = 0; c < v->model()->columnCount(); ++c)
    if (v->model()->index(0, c).data().toString().trimmed() == want) return true;
  return false;
}

void ClickTab(QWidget* w, const char* sheet, const char* text) {
  auto* tabs = w->findChild<QTabWidget*>(sheet);
  if (!tabs) {
    ADD_FAILURE() << "no sheet " << sheet;
    return;
  }
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i).remove('&') == QString::fromUtf8(text)) {
      if (tabs->currentIndex() != i)
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
      return;
    }
  ADD_FAILURE() << "no tab " << text;
}

// A click on the row of the list showing text.
void ClickRowShowing(QAbstractItemView* v, const std::string& text) {
  int row = RowShowing(v, text);
  QPoint at = row >= 0 ? mvntest::dashpost::RowPoint(v, row) : QPoint();
  if (at.isNull()) {
    ADD_FAILURE() << "no row shows " << text;
    return;
  }
  QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, at);
}

void ClickRow(QAbstractItemView* v, int row) {
  QPoint at = v ? mvntest::dashpost::RowPoint(v, row) : QPoint();
  if (at.isNull()) {
    ADD_FAILURE() << "row " << row << " is not shown";
    return;
  }
  QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, at);
}

void ClickButton(QWidget* w, const char* text) {
  for (auto* b : w->findChildren<QAbstractButton*>())
    if (b->text() == QString::fromUtf8(text) && b->isVisible()) {
      QTest::mouseClick(b, Qt::LeftButton);
      return;
    }
  ADD_FAILURE() << "no button " << text;
}

// The figures of one run, written by the child: "<pass> <name> <value>".
struct Figures {
  std::ofstream out;
  int pass = 0;
  void Put(const std::string& name, double value) {
    out << pass << " " << name << " " << value << "\n";
    out.flush();
  }
};

// Lets what earlier input left behind run out first: an item view scrolls
// to the row pressed a double-click interval after the press (when no
// second click came), which would otherwise land in the next action timed.
void Settle() {
  const double until = Now() + QApplication::doubleClickInterval() / 1000.0 + 0.1;
  while (Now() < until) {
    QApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Times act (an input event) until the window is still, in ms.
void Timed(Figures& f, QWidget* w, const std::string& name, const std::function<void()>& act) {
  Settle();
  double t0 = Now();
  act();
  double t1 = Still(w);
  if (t1 < 0) {
    ADD_FAILURE() << name << ": the window did not become still within its deadline";
    return;
  }
  f.Put(name, (t1 - t0) * 1000);
}

void Untimed(QWidget* w, const std::function<void()>& act) {
  act();
  if (Still(w) < 0) ADD_FAILURE() << "the window did not become still within its deadline";
}

// One pass through the window, run inside its modal loop.
void Scenario(Figures& f, QWidget* w, double opened0, const Book& b) {
  double t1 = Still(w);
  if (t1 < 0) ADD_FAILURE() << "the window did not become still after opening";
  f.Put("open", (t1 - opened0) * 1000);
  QAbstractItemView* groups = View(w, "?Browse_groups");
  QAbstractItemView* clients = View(w, "?Browse_clients");
  QAbstractItemView* members = View(w, "?List_relatedClients", "relatedClients");
  if (!groups || !clients || !members) return;
  Untimed(w, [&] { ClickTab(w, "?Sheet_recipients", "Group Members"); });
  // Picks: the small group (away from the big one the window opened on),
  // then the big one.
  Timed(f, w, "pick_1k", [&] { ClickRowShowing(groups, kSmall); });
  if (!ShowsInFirstRow(members, b.firstMember.at(kSmall)))
    ADD_FAILURE() << "the members of " << kSmall << " do not begin with " << b.firstMember.at(kSmall);
  Timed(f, w, "pick_big", [&] { ClickRowShowing(groups, kBig); });
  if (!ShowsInFirstRow(members, b.firstMember.at(kBig)))
    ADD_FAILURE() << "the members of " << kBig << " do not begin with " << b.firstMember.at(kBig);
  // Arrows: off the big group to its neighbour below and back.
  groups->setFocus();
  Timed(f, w, "off_big", [&] { QTest::keyClick(groups, Qt::Key_Down); });
  if (!ShowsInFirstRow(members, b.firstMember.at(kNeighbour))) ADD_FAILURE() << "Down did not show " << kNeighbour;
  Timed(f, w, "onto_big", [&] { QTest::keyClick(groups, Qt::Key_Up); });
  if (!ShowsInFirstRow(members, b.firstMember.at(kBig))) ADD_FAILURE() << "Up did not show " << kBig;
  // Off the small group to its neighbour above and back.
  Untimed(w, [&] { ClickRowShowing(groups, kSmall); });
  Timed(f, w, "off_1k", [&] { QTest::keyClick(groups, Qt::Key_Up); });
  if (!ShowsInFirstRow(members, b.firstMember.at(kNeighbour))) ADD_FAILURE() << "Up did not show " << kNeighbour;
  Timed(f, w, "onto_1k", [&] { QTest::keyClick(groups, Qt::Key_Down); });
  if (!ShowsInFirstRow(members, b.firstMember.at(kSmall))) ADD_FAILURE() << "Down did not show " << kSmall;
  // Add and Remove: the first recipient on the right's "All", the group on
  // the left's.
  Untimed(w, [&] { ClickTab(w, "?Sheet_recipients", "All"); });
  Untimed(w, [&] { ClickRow(clients, 0); });
  if (!ShowsInFirstRow(clients, b.outsiderName)) ADD_FAILURE() << "the first recipient is not " << b.outsiderName;
  for (const char* group : {kSmall, kBig}) {
    const std::string t = group == kBig ? "big" : "1k";
    Untimed(w, [&] { ClickRowShowing(groups, group); });
    Timed(f, w, "add_" + t, [&] { ClickButton(w, "<<+>> Add to &Group"); });
    if (!IsMember(b, group, b.outsider)) ADD_FAILURE() << "Add did not make the recipient a member of " << group;
    Timed(f, w, "remove_" + t, [&] { ClickButton(w, "<<X>> &Remove from Group"); });
    if (IsMember(b, group, b.outsider)) ADD_FAILURE() << "Remove left the recipient a member of " << group;
  }
  ClickButton(w, "Cl&ose");
}

// Opens the window from the menu bar as a person does and runs the pass in
// it; returns once the window has closed.
void Pass(Driver& d, Figures& f, const Book& b) {
  QMainWindow* main = d.Main().Widget();
  Still(main);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Still(main);
  f.Put("rss_before", RssMiB());
  QMenuBar* bar = main->menuBar();
  QAction* books = nullptr;
  for (QAction* a : bar->actions())
    if (a->text() == "Address &Books") books = a;
  if (!books || !books->menu()) {
    ADD_FAILURE() << "no Address Books menu";
    return;
  }
  QMenu* menu = books->menu();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(books).center());
  if (!Driver::WaitUntil([menu] { return menu->isVisible(); }, std::chrono::seconds(5))) {
    ADD_FAILURE() << "the Address Books menu did not open";
    return;
  }
  QAction* item = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == "&Group Setup") item = a;
  if (!item) {
    ADD_FAILURE() << "no Group Setup item";
    menu->close();
    return;
  }
  double t0 = 0;
  bool done = false;
  // Watches for the window every millisecond while its modal loop runs.
  auto* watch = new QTimer();
  watch->setInterval(1);
  const double until = Now() + 120;
  QObject::connect(watch, &QTimer::timeout, [&, watch, until] {
    if (QWidget* w = mvntest::VisibleTopLevel("GroupClientSetup")) {
      watch->stop();
      Scenario(f, w, t0, b);
      done = true;
    } else if (Now() > until) {
      watch->stop();
      ADD_FAILURE() << "the window did not open";
      done = true;
    }
  });
  const QPoint at = menu->actionGeometry(item).center();
  QTimer::singleShot(0, [&, menu, at, watch] {
    watch->start();
    t0 = Now();
    QTest::mouseClick(menu, Qt::LeftButton, {}, at);
  });
  if (!Driver::WaitUntil([&] { return done && !mvntest::VisibleTopLevel("GroupClientSetup"); },
                         std::chrono::seconds(600)))
    ADD_FAILURE() << "the window did not close";
  watch->stop();
  delete watch;
  Still(main);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Still(main);
  f.Put("rss_after", RssMiB());
}

// ---------------------------------------------------------------------------
// The parent

double g_childCpu = 0;

// The sqlite3 program on the book with sql on its input, output thrown
// away; wall seconds fork to exit, negative when it failed.
double Sqlite3(const Book& b, const std::string& sql, bool readOnly) {
  fs::path script = fs::temp_directory_path() / ("groupsetup-" + std::to_string(getpid()) + ".sql");
  std::ofstream(script) << sql << ";\n";
  std::fflush(stdout);
  double t0 = Now();
  pid_t pid = fork();
  if (pid == 0) {
    // Plain descriptors: reopening the streams would flush this program's
    // buffered output a second time.
    int in = open(script.c_str(), O_RDONLY), out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    if (readOnly)
      execlp("sqlite3", "sqlite3", "-readonly", b.file.c_str(), nullptr);
    else
      execlp("sqlite3", "sqlite3", b.file.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double seconds = Now() - t0;
  g_childCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  fs::remove(script);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::string Join(const char* group) {
  return std::string("SELECT c.* FROM MVGroupClient m JOIN MVClients c ON c.PK_MVClientID = m.FK_MVClientID "
                     "WHERE m.GroupID = ") +
         Quote(group) + " ORDER BY c.ClientID";
}

struct Options {
  std::vector<int> sizes{1000000};
  int runs = 7, passes = 3;
  fs::path data;
  std::string display;
};

// All figures of a size: name -> cold values, warm values.
struct Collected {
  std::map<std::string, std::vector<double>> cold, warm;
  std::vector<double> loads;
  std::vector<double> freshWorst;  // FreshMemoryWorstMs before each run
  std::map<std::string, std::vector<double>> anchor;
};

std::string LoadRange(const std::vector<double>& loads) {
  if (loads.empty()) return "load ?";
  char s[64];
  std::snprintf(s, sizeof s, "load %.1f-%.1f", *std::min_element(loads.begin(), loads.end()),
                *std::max_element(loads.begin(), loads.end()));
  return s;
}

int RunSize(const Options& o, int n) {
  Book b = MakeBook(o.data, n);
  // A run killed half-way may have left the recipient in a group.
  for (const char* g : {kBig, kSmall})
    if (IsMember(b, g, b.outsider)) {
      sqlite3* db = nullptr;
      sqlite3_open(b.file.c_str(), &db);
      Exec(db, "DELETE FROM MVGroupClient WHERE GroupID = " + Quote(g) +
                   " AND FK_MVClientID = " + std::to_string(b.outsider));
      sqlite3_close(db);
      std::printf("(a membership left by an earlier run was taken away)\n");
    }
  const int big = Members(b, kBig), small = Members(b, kSmall);
  std::printf("\n=== book of %d records, \"%s\" %d members, \"%s\" %d, \"%s\" %d; %d runs x %d passes, %s ===\n", n,
              kBig, big, kNeighbour, Members(b, kNeighbour), kSmall, small, o.runs, o.passes,
              o.display.empty() ? "offscreen" : o.display.c_str());
  if (big != b.bigMembers || small != kSmallMembers) {
    std::fprintf(stderr, "the book's groups are not as made: delete %s\n", b.base.parent_path().c_str());
    return 1;
  }
  Collected c;
  for (int run = 1; run <= o.runs; ++run) {
    // The anchors first, then the program: interleaved run by run.
    c.loads.push_back(Load());
    for (auto [name, group] : {std::pair<const char*, const char*>{"join_big", kBig}, {"join_1k", kSmall}}) {
      double s = Sqlite3(b, Join(group), true);
      if (s < 0) {
        std::fprintf(stderr, "the sqlite3 program failed\n");
        return 1;
      }
      c.anchor[name].push_back(s * 1000);
    }
    const std::string key = " WHERE GroupID = " + Quote(kBig) + " AND FK_MVClientID = " + std::to_string(b.outsider);
    double ins = Sqlite3(b,
                         "INSERT INTO MVGroupClient (GroupID, FK_MVClientID) VALUES (" + Quote(kBig) + ", " +
                             std::to_string(b.outsider) + ")",
                         false);
    double del = Sqlite3(b, "DELETE FROM MVGroupClient" + key, false);
    if (ins < 0 || del < 0 || IsMember(b, kBig, b.outsider)) {
      std::fprintf(stderr, "the sqlite3 program's insert or delete failed\n");
      return 1;
    }
    c.anchor["insert"].push_back(ins * 1000);
    c.anchor["delete"].push_back(del * 1000);

    Machine m;
    m.Set("Database", "Pathname", b.base.string());
    m.display = o.display;
    fs::path figures = m.Dir() / "figures";
    mvntest::dashpost::RunOptions options;
    options.deadline = std::chrono::seconds(900);
    const double load = Load();
    c.loads.push_back(load);
    c.freshWorst.push_back(FreshMemoryWorstMs());
    auto out = mvntest::dashpost::Run(m, {}, [&](Driver& d) {
      Figures f;
      f.out.open(figures);
      g_counter = new EventCounter;
      qApp->installEventFilter(g_counter);
      QApplication::setCursorFlashTime(0);
      for (f.pass = 1; f.pass <= o.passes && !::testing::Test::HasFailure(); ++f.pass) Pass(d, f, b);
      d.Main().Close();
    }, options);
    if (out.exitCode != 0) {
      std::fprintf(stderr, "run %d failed (exit %d, signal %d%s):\n%s\n", run, out.exitCode, out.signal,
                   out.timedOut ? ", killed at its deadline" : "", out.output.c_str());
      return 1;
    }
    std::ifstream in(figures);
    std::map<int, std::map<std::string, double>> byPass;
    int pass = 0;
    std::string name;
    double value = 0;
    while (in >> pass >> name >> value) byPass[pass][name] = value;
    std::printf("run %d (load %.1f):", run, load);
    for (auto& [p, values] : byPass) {
      values["rss_kept"] = values["rss_after"] - values["rss_before"];
      for (auto& [k, v] : values) (p == 1 ? c.cold : c.warm)[k].push_back(v);
      std::printf(" pass %d open %.0f pick_big %.0f add_big %.0f rss_kept %.1f;", p, values["open"],
                  values["pick_big"], values["add_big"], values["rss_kept"]);
    }
    std::printf(" sqlite3 join_big %.0f ms\n", c.anchor["join_big"].back());
    std::fflush(stdout);
  }

  const std::string load = LoadRange(c.loads);
  std::printf("\nfirst touch of 4 MiB of fresh memory, slowest of 20 before each run: %.1f-%.1f ms\n",
              *std::min_element(c.freshWorst.begin(), c.freshWorst.end()),
              *std::max_element(c.freshWorst.begin(), c.freshWorst.end()));
  std::printf("\n%-44s %12s %12s   (ms, median; cold: %zu fresh processes, warm: %zu later passes; %s)\n",
              "action (until the window is still)", "cold", "warm", c.cold["open"].size(), c.warm["open"].size(),
              load.c_str());
  struct Row {
    const char* key;
    const char* text;
  };
  const Row rows[] = {{"open", "open the window (on the big group)"},
                      {"pick_big", "pick the big group"},
                      {"pick_1k", "pick the 1,000-member group"},
                      {"onto_big", "arrow onto the big group (Up)"},
                      {"off_big", "arrow off the big group (Down)"},
                      {"onto_1k", "arrow onto the 1,000 group (Down)"},
                      {"off_1k", "arrow off the 1,000 group (Up)"},
                      {"add_big", "Add to Group, the big group"},
                      {"remove_big", "Remove from Group, the big group"},
                      {"add_1k", "Add to Group, the 1,000 group"},
                      {"remove_1k", "Remove from Group, the 1,000 group"}};
  int missed = 0;
  std::vector<std::string> verdicts;
  auto verdict = [&](bool met, const std::string& text) {
    if (!met) ++missed;
    verdicts.push_back(std::string(met ? "met    " : "MISSED ") + text + " (" + load + ")");
  };
  char line[400];
  for (const Row& r : rows) {
    double cold = Median(c.cold[r.key]), warm = Median(c.warm[r.key]);
    std::printf("%-44s %12.1f %12.1f\n", r.text, cold, warm);
    for (auto [which, v] : {std::pair<const char*, double>{"cold", cold}, {"warm", warm}}) {
      if (v < 0) continue;
      std::snprintf(line, sizeof line, "%s, %s: %.1f ms (goal %.0f ms)", r.text, which, v, kGoalMs);
      verdict(v <= kGoalMs, line);
    }
  }
  // No growth with the group's size: the big group's figure against the
  // 1,000-member group's.
  for (const char* a : {"pick", "onto", "off", "add", "remove"}) {
    for (const char* which : {"cold", "warm"}) {
      auto& set = std::string(which) == "cold" ? c.cold : c.warm;
      double bigMs = Median(set[std::string(a) + "_big"]), smallMs = Median(set[std::string(a) + "_1k"]);
      if (bigMs < 0 || smallMs <= 0) continue;
      std::snprintf(line, sizeof line,
                    "no growth, %s, %s: %d members %.1f ms / 1,000 members %.1f ms = x%.2f, +%.1f ms "
                    "(goal x%.1f or +%.0f ms)",
                    a, which, big, bigMs, smallMs, bigMs / smallMs, bigMs - smallMs, kGrowthRatio, kGrowthSlackMs);
      verdict(bigMs <= kGrowthRatio * smallMs || bigMs - smallMs <= kGrowthSlackMs, line);
    }
  }
  std::printf("%-44s %12.1f %12.1f   (MiB; before open %.1f, after close %.1f, cold)\n",
              "resident size kept after the window closed", Median(c.cold["rss_kept"]), Median(c.warm["rss_kept"]),
              Median(c.cold["rss_before"]), Median(c.cold["rss_after"]));
  for (auto [which, values] : {std::pair<const char*, std::vector<double>*>{"cold", &c.cold["rss_kept"]},
                               {"warm", &c.warm["rss_kept"]}}) {
    if (values->empty()) continue;
    const double v = Median(*values);
    const double limit = std::string(which) == "cold" ? kMemoryFirstMiB : kMemorySlackMiB;
    std::snprintf(line, sizeof line, "memory given back, %s: %.1f MiB kept after close (goal at most %.0f MiB)",
                  which, v, limit);
    verdict(v <= limit, line);
  }
  std::printf("\nanchor, the sqlite3 program (fork to exit, median of %d):\n", o.runs);
  std::printf("  %-58s %8.1f ms\n", "members of the big group with their records, name order",
              Median(c.anchor["join_big"]));
  std::printf("  %-58s %8.1f ms\n", "members of the 1,000 group with their records, name order",
              Median(c.anchor["join_1k"]));
  std::printf("  %-58s %8.1f ms\n", "one INSERT of a membership", Median(c.anchor["insert"]));
  std::printf("  %-58s %8.1f ms\n", "one DELETE of a membership", Median(c.anchor["delete"]));
  std::printf("  ratios, warm: pick the big group / its join x%.1f; Add / one INSERT x%.1f; Remove / one DELETE x%.1f\n",
              Median(c.warm["pick_big"]) / Median(c.anchor["join_big"]),
              Median(c.warm["add_big"]) / Median(c.anchor["insert"]),
              Median(c.warm["remove_big"]) / Median(c.anchor["delete"]));
  std::printf("\n--- goals, book of %d records ---\n", n);
  for (const std::string& v : verdicts) std::printf("%s\n", v.c_str());
  return missed ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  mvntest::TestRoot root;
  Options o;
  o.data = (fs::absolute(fs::path(argv[0])).lexically_normal().parent_path().parent_path() / "bench-data");
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* prefix) -> const char* {
      return a.rfind(prefix, 0) == 0 ? a.c_str() + std::strlen(prefix) : nullptr;
    };
    if (const char* v = value("--records=")) {
      o.sizes.clear();
      std::stringstream s(v);
      for (std::string item; std::getline(s, item, ',');) o.sizes.push_back(std::atoi(item.c_str()));
    } else if (const char* v = value("--runs=")) {
      o.runs = std::max(1, std::atoi(v));
    } else if (const char* v = value("--passes=")) {
      o.passes = std::max(2, std::atoi(v));
    } else if (const char* v = value("--data=")) {
      o.data = v;
    } else if (const char* v = value("--display=")) {
      o.display = v;
    } else {
      std::fprintf(stderr,
                   "usage: bench_groupsetup [--records=N[,N...]] [--runs=R] [--passes=P] [--data=DIR] "
                   "[--display=:NN]\n");
      return 2;
    }
  }
  for (int n : o.sizes)
    if (n < 5000) {
      std::fprintf(stderr, "a book needs at least 5000 records\n");
      return 2;
    }
  fs::create_directories(o.data);
  int worst = 0;
  for (int n : o.sizes) worst = std::max(worst, RunSize(o, n));
  return worst;
}
