// The main send window's Cover Page and Address Books menus: the menus
// built from the lists, a book switched, created or deleted, and the setups
// the menus open.
#include <QAction>
#include <QMenu>

#include "client/addressbook/procedures.h"
#include "client/app/sendprompts.h"
#include "client/setup/procedures.h"
#include "client/app/mainwindow_private.h"

namespace mvn::client::mainwin {

namespace {

// A cover page chosen by its entry in g_QcoverPages.
void ChooseCoverPage(Window& w, MainState& s, int entry) {
  std::string page = CoverPageAt(*s.ctx->dictionary, entry);
  if (!page.empty()) s.options.coverPage = page;
  ShowOptions(w, s);
}

// Closes the current book's tables and opens the book at position.
bool OpenBookAt(Dictionary& d, int position, std::string* why) {
  fw::Queue& books = d.Queues().g_QaddressBooks;
  if (position < 1 || position > books.Records()) return false;
  for (const char* table : {"MVClients", "MVusers", "MVGroupClient", "MVdefaults"}) d.File(table).Close();
  const fw::Record& book = books.Entry(position);
  if (!d.SetAddressBookFiles(book.Get("pathName"), book.Get("Driver"), why)) return false;
  if (d.OpenAddressBook() != 0) {
    *why = fw::ErrorText();
    return false;
  }
  return true;
}

// Switching the book: its tables, its groups (unmarked), the menu and the
// caption. A recipient taken from the other book stays as typed: its
// record id would name a record of the wrong book. A book that cannot be
// opened is told and the previous one opened again.
void SwitchAddressBook(Window& w, MainState& s, int position) {
  MainContext& c = *s.ctx;
  Dictionary& d = *c.dictionary;
  if (!SwitchesBook(d, c.currentBook, position)) return;
  std::string why;
  if (!OpenBookAt(d, position, &why)) {
    fw::Message("The address book " + fw::Clip(d.Queues().g_QaddressBooks.Entry(position).Get("Name")) +
                    " cannot be opened: " + why,
                "Dashpost", fw::Icon::Exclamation);
    std::string ignored;
    OpenBookAt(d, c.currentBook, &ignored);
    return;
  }
  c.currentBook = position;
  s.recipient.recordId = 0;
  s.lookupFilled = false;
  LoadGroupList(d);
  w.Display(MainGroups);
  BuildAddressBookMenu(w, s);
  SetMainCaption(w, s);
  UpdateSendButton(w, s);
  // A book opened for looking says so once, as at the start.
  if (!d.ReadOnlyBook().empty())
    fw::Message("The address book \"" + fw::Clip(d.Queues().g_QaddressBooks.Entry(position).Get("Name")) +
                    "\" is opened for looking only: " + d.ReadOnlyBook() + ".",
                "Dashpost", fw::Icon::Exclamation);
}

void CreateBook(Window& w, MainState& s) {
  NameValue entry;
  if (!GetNameValuesDialog(&w, *s.ctx->dictionary, "Addressbook", &entry)) return;
  std::string message;
  if (!CreateAddressBook(*s.ctx->dictionary, *s.ctx->ini, entry.name, entry.value, &message)) {
    fw::Message(message, "Dashpost", fw::Icon::Exclamation);
    return;
  }
  BuildAddressBookMenu(w, s);
}

void DeleteBook(Window& w, MainState& s, int position) {
  Dictionary& d = *s.ctx->dictionary;
  fw::Queue& books = d.Queues().g_QaddressBooks;
  if (position < 1 || position > books.Records()) return;
  if (fw::Message(DeleteBookQuestion(books.Entry(position).Get("Name")), "Please confirm", fw::Icon::Question,
                  fw::ButtonYes | fw::ButtonNo) != fw::ButtonYes)
    return;
  std::string message;
  if (!DeleteAddressBook(d, *s.ctx->ini, position, &s.ctx->currentBook, &message))
    fw::Message(message, "Dashpost", fw::Icon::Exclamation);
  BuildAddressBookMenu(w, s);
  SetMainCaption(w, s);
}
}  // namespace

// The Cover Page submenu from g_QcoverPages (the chosen page marked).
void BuildCoverPageMenu(Window& w, MainState& s) {
  MainMenus& m = s.menus;
  for (int f : m.coverFields) {
    m.handlers.erase(f);
    w.RemoveMenuControl(f);
  }
  m.coverFields.clear();
  if (s.ctx->dictionary->Queues().g_QcoverPages.Records() == 0) {
    m.coverFields.push_back(w.AddItem("?CoverNone", "No cover page available", m.coverMenu));
    w.Disable(m.coverFields.back());
    return;
  }
  for (const std::string& text : CoverPageMenu(*s.ctx->dictionary, s.options.coverPage)) {
    int entry = static_cast<int>(m.coverFields.size()) + 1;
    m.coverFields.push_back(w.AddItem("", text, m.coverMenu, "Click this menu item to select this cover page."));
    On(s, m.coverFields.back(), [entry](Window& w, MainState& s) { ChooseCoverPage(w, s, entry); });
  }
}

// The Address Books menu: every book (a submenu with Select and Delete for
// an administrator), then Create, View and Group Setup. The separator and
// the three fixed items are made once with the window (AddBookMenuItems), so
// they keep their field numbers and the texts a translation gave them; a
// rebuild replaces only the books' items, in front of the separator.
void BuildAddressBookMenu(Window& w, MainState& s) {
  MainMenus& m = s.menus;
  for (int f : m.bookHandled) m.handlers.erase(f);
  for (int f : m.bookFields) w.RemoveMenuControl(f);
  m.bookFields.clear();
  m.bookHandled.clear();
  auto handle = [&](int field, FieldHandler handler) {
    On(s, field, std::move(handler));
    m.bookHandled.push_back(field);
  };
  QAction* books = w.MenuAction(m.booksMenu);
  QMenu* menu = books ? books->menu() : nullptr;
  QAction* before = w.MenuAction(m.bookSeparator);
  for (const BookMenuItem& item : AddressBookMenu(*s.ctx->dictionary, *s.ctx->ini, s.ctx->currentBook)) {
    int f = 0;
    const int position = item.position;
    if (item.separator || position == 0) {
      continue;  // the fixed items
    } else if (item.submenu) {
      std::string use = "?Book" + std::to_string(position);
      f = w.AddMenu(use, item.text, m.booksMenu);
      int select = w.AddItem(use + "Select", "Select", f);
      int remove = w.AddItem(use + "Delete", "Delete", f);
      w.Disable(select, !item.subItemsEnabled);
      w.Disable(remove, !item.subItemsEnabled);
      handle(select, [position](Window& w, MainState& s) { SwitchAddressBook(w, s, position); });
      handle(remove, [position](Window& w, MainState& s) { DeleteBook(w, s, position); });
    } else {
      f = w.AddItem("?Book" + std::to_string(position), item.text, m.booksMenu);
      handle(f, [position](Window& w, MainState& s) { SwitchAddressBook(w, s, position); });
    }
    if (QAction* a = w.MenuAction(f); a && menu && before) {
      menu->removeAction(a);
      menu->insertAction(before, a);
    }
    m.bookFields.push_back(f);
  }
}

// The fixed part of the Address Books menu: a separator, Create, View and
// Group Setup, offered to every user.
void AddBookMenuItems(Window& w, MainState& s) {
  MainMenus& m = s.menus;
  m.bookSeparator = w.AddSeparator(m.booksMenu);
  Item(w, s, "?CreateBook", "Create an Address Book", m.booksMenu, CreateBook,
       "Create another personal or global address book");
  Item(w, s, "?ViewBook", "View Current Address Book", m.booksMenu,
       [](Window& w, MainState& s) { PickRecipient(w, s, 1); }, "View Current Address Book");
  Item(w, s, "?GroupSetup", "&Group Setup", m.booksMenu, SetUpGroups, "Configure group and recipient details");
}

void SetUpGroups(Window& w, MainState& s) {
  // The groups may have changed: reloaded, unmarked.
  GroupClientSetup(&w, *s.ctx->dictionary, *s.ctx->ini);
  LoadGroupList(*s.ctx->dictionary);
  w.Display(MainGroups);
  UpdateSendButton(w, s);
}

// Create a Cover Page or a Remote File: the dialog asks for the name and
// description and adds the entry.
void CreateRemoteEntry(Window& w, MainState& s, bool coverPage) {
  NameValue entry;
  if (!GetNameValuesDialog(&w, *s.ctx->dictionary, coverPage ? "coverPage" : "imageFile", &entry)) return;
  if (coverPage) {
    s.ctx->dictionary->Queues().g_QcoverPages.Sort({"Name"});
    BuildCoverPageMenu(w, s);
  }
  w.Display(MainRemoteFiles);
  UpdateSendButton(w, s);
}

void SetUpCoverPages(Window& w, MainState& s) {
  CoverPageSetup(&w, *s.ctx->dictionary, *s.ctx->ini, Editor(*s.ctx->ini));
  // The setup may have deleted pages: the menu follows the file.
  LoadCoverPages(*s.ctx->dictionary, *s.ctx->ini);
  BuildCoverPageMenu(w, s);
}
}  // namespace mvn::client::mainwin
