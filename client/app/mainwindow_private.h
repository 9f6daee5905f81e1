// The main send window's shared state and the steps its files share. The
// window is built in mainwindow.cpp; the send and the recipient lookups are
// in mainsend.cpp, the cover page and Address Books menus in mainbooks.cpp,
// and the file work of the menu items (AutoText, attachments, exports,
// imports) in mainfiles.cpp. Only those files include this header.
#pragma once

#include <Qt>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/procedures.h"
#include "client/core/delivery.h"
#include "client/setup/setup.h"
#include "client/ui/language.h"
#include "framework/core/errors.h"
#include "framework/core/strings.h"
#include "framework/gui/window.h"

namespace mvn::client::mainwin {

namespace fw = mvn::framework;
using fw::Window;

// The message text's limit in bytes.
constexpr size_t kMessageLimit = kMessageTextBytes;

// A local file ending in ".CSV" (any case) is a list of recipients.
inline bool EndsCsv(std::string_view name) {
  return name.size() >= 4 && fw::Upper(name.substr(name.size() - 4)) == ".CSV";
}

// The window's prompter: its questions and notes are message boxes.
class WindowPrompter : public Prompter {
 public:
  void Tell(const std::string& text) override { fw::Message(text, "Dashpost", fw::Icon::Exclamation); }
  bool AskContinue(const std::string& text) override {
    return fw::Message(text, "Dashpost", fw::Icon::Question, fw::ButtonOk | fw::ButtonCancel) == fw::ButtonOk;
  }
  bool AskWaitAgain(const std::string& text) override {
    return fw::Message(text, "Dashpost", fw::Icon::Question, fw::ButtonRetry | fw::ButtonCancel) == fw::ButtonRetry;
  }
};

struct MainState;
// What a menu item or a control does when it is accepted.
using FieldHandler = std::function<void(Window&, MainState&)>;

// The window's menus: what each item (and each control) does, by field,
// and the items whose marks or texts change while the window is up.
struct MainMenus {
  std::map<int, FieldHandler> handlers;
  // The marked choices of Send Options and Setup.
  int priority[3] = {}, notification[3] = {}, resolution[2] = {}, pageSize[2] = {}, groupSend[5] = {};
  int sendLogYes = 0, sendLogNo = 0;
  int showImageYes = 0, showImageNo = 0, showListsYes = 0, showListsNo = 0;
  // The menus built at run time: what their last build made.
  int booksMenu = 0, coverMenu = 0;
  int bookSeparator = 0;          // the fixed items of Address Books follow it
  std::vector<int> bookFields;    // the items and submenus of Address Books
  std::vector<int> bookHandled;   // the fields of that build that have a handler
  std::vector<int> coverFields;   // the item of g_QcoverPages entry i is coverFields[i - 1]
  std::vector<int> languageFields;
};

// The state of the window beside its controls.
struct MainState {
  MainContext* ctx = nullptr;
  // What the next send is made of beside the fields.
  SendOptions options;
  SingleRecipient recipient;
  bool lookupFilled = false;  // the three fields hold a record that a lookup found
  // How the focus last left a recipient field; "none" while it is in one
  // (a field accepted with Enter).
  std::optional<Qt::FocusReason> recipientLeftBy;
  std::string datePicture = "dd/mm/yyyy";
  bool minimiseOnSend = false;
  // A Re-Send from the send log: the copy of the kept document it attached
  // and the resend flag, until the next written send.
  std::string resendAttachment;
  std::string resendDisplay;  // the name the fax gives that document
  bool resend = false;
  // The SendToList options that stay set for the run (the send-to choice
  // and the confirmation are set anew at every send).
  bool replaceAttention = false;
  std::string attentionName;
  // The window's own settings, written when it closes.
  std::string windowLanguage = "ENGLISH";
  bool showImageTab = false, showListsTab = false;
  bool sendLog = true;
  LanguageMenu languages;
  BuiltInTexts builtIn;  // the texts the window was built with
  MainMenus menus;
  WindowPrompter prompter;
};

// ---------------------------------------------------------------------------
// mainwindow.cpp: the menus' bookkeeping, the marks and texts the window shows

// A handler for a field; it replaces the field's earlier one.
inline void On(MainState& s, int field, FieldHandler handler) { s.menus.handlers[field] = std::move(handler); }

// A menu item and what it does.
int Item(Window& w, MainState& s, const std::string& useName, const std::string& text, int menu,
         FieldHandler handler, const std::string& helpLine = std::string());
// The marks of Send Options and the Cover Page texts from the options.
void ShowOptions(Window& w, MainState& s);
// The caption: the user, the book and the document the fax carries.
void SetMainCaption(Window& w, MainState& s);

// ---------------------------------------------------------------------------
// mainsend.cpp: the recipient, the send and a Re-Send

// Send Fax enabled only when the window holds a target and content.
void UpdateSendButton(Window& w, MainState& s);
// A recipient field left or accepted: the book searched by its text.
void AfterLookup(Window& w, MainState& s, int field);
// Add recipient: the three fields as a new record of the book.
void AddRecipient(Window& w, MainState& s);
void Send(Window& w, MainState& s);
// The user's charge codes, or the typed charge code field.
void LoadChargeCodes(Window& w, MainState& s);
void PickRecipient(Window& w, MainState& s, int tab);
void AskAndUploadList(Window& w, MainState& s);
// View Send Log, and the fields a Re-Send in it fills.
void ViewLog(Window& w, MainState& s);

// ---------------------------------------------------------------------------
// mainbooks.cpp: the Cover Page and Address Books menus, switching the book

void BuildCoverPageMenu(Window& w, MainState& s);
void BuildAddressBookMenu(Window& w, MainState& s);
void AddBookMenuItems(Window& w, MainState& s);
void SetUpGroups(Window& w, MainState& s);
void SetUpCoverPages(Window& w, MainState& s);
void CreateRemoteEntry(Window& w, MainState& s, bool coverPage);

// ---------------------------------------------------------------------------
// mainfiles.cpp: AutoText, attachments, the exports and imports

void InsertAutoText(Window& w, MainState& s);
void AddLocalFile(Window& w, MainState& s);
void DeleteLocalFiles(Window& w, MainState& s);
void DisconnectRemoteFiles(Window& w, MainState& s);
void DeleteRemoteFiles(Window& w, MainState& s);
void UpdateEmailAddressBook(Window& w, MainState& s);
void ExportGroups(Window& w, MainState& s);
// The command a setup window opens a text or RTF file with.
std::string Editor(const fw::IniFile& ini);
// Export File and Import File of the File menu.
void Export(MainContext& c);
void Import(Window& w, MainContext& c);

}  // namespace mvn::client::mainwin
