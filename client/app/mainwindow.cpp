// The main send window: its controls and menus built, the settings it opens
// and closes with, and its events. What the controls and menu items do is
// in mainsend.cpp, mainbooks.cpp and mainfiles.cpp.
#include <QAction>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <memory>

#include "client/addressbook/procedures.h"
#include "client/app/sendprompts.h"
#include "client/sendlog/procedures.h"
#include "client/setup/procedures.h"
#include "client/ui/windowhooks.h"
#include "framework/core/services.h"
#include "framework/gui/listcontrol.h"
#include "helptips/hooks/hooks.h"
#include "client/app/mainwindow_private.h"

namespace mvn::client {

namespace fw = mvn::framework;
using fw::Window;

namespace mainwin {

namespace {

// Runs the handler of an accepted field; a copy runs, since a handler may
// rebuild the menu that holds its own entry.
void RunHandler(Window& w, MainState& s, int field) {
  auto it = s.menus.handlers.find(field);
  if (it == s.menus.handlers.end()) return;
  FieldHandler handler = it->second;
  handler(w, s);
}

void CheckGroup(Window& w, const int* items, int count, int chosen) {
  for (int i = 0; i < count; ++i) w.SetChecked(items[i], i + 1 == chosen);
}

// The data texts of the run-time menus, after a translation set the texts
// that were captured with them.
void ShowRunTimeMenus(Window& w, MainState& s) {
  BuildAddressBookMenu(w, s);
  ShowOptions(w, s);
  std::vector<std::string> texts = s.languages.Texts();
  const std::vector<int>& fields = s.menus.languageFields;
  for (size_t i = 0; i < fields.size() && i < texts.size(); ++i) w.SetText(fields[i], texts[i]);
}

void ChooseWindowLanguage(Window& w, MainState& s, int item) {
  LanguageChoice choice = ChooseLanguage(s.languages, item, s.windowLanguage);
  if (choice.language.empty()) return;
  SetLanguage(choice.language, s.ctx->iniPath);
  ApplyLanguage(w, "Main", s.builtIn, choice, s.ctx->iniPath);
  if (choice.translate) s.windowLanguage = choice.language;
  ShowRunTimeMenus(w, s);
  SetMainCaption(w, s);
}

void ShowSendLog(Window& w, MainState& s) {
  w.SetChecked(s.menus.sendLogYes, s.sendLog);
  w.SetChecked(s.menus.sendLogNo, !s.sendLog);
}

// The Remote Files and Lists tabs and their Yes/No items.
void ShowTabs(Window& w, MainState& s) {
  const MainMenus& m = s.menus;
  w.SetChecked(m.showImageYes, s.showImageTab);
  w.SetChecked(m.showImageNo, !s.showImageTab);
  w.SetChecked(m.showListsYes, s.showListsTab);
  w.SetChecked(m.showListsNo, !s.showListsTab);
  if (auto* tabs = qobject_cast<QTabWidget*>(w.ControlWidget(MainSheetAttach))) {
    tabs->setTabVisible(tabs->indexOf(w.ControlWidget(MainTabRemoteFiles)), s.showImageTab);
    tabs->setTabVisible(tabs->indexOf(w.ControlWidget(MainTabLists)), s.showListsTab);
  }
}

void WriteClosingSettings(MainState& s) {
  CloseSettings settings;
  settings.currentBook = s.ctx->currentBook;
  settings.showImageFiles = s.showImageTab;
  settings.showRemoteLists = s.showListsTab;
  if (s.languages.selected > 0) settings.language = s.languages.names[static_cast<size_t>(s.languages.selected - 1)];
  settings.sendLog = s.sendLog;
  std::string message;
  WriteCloseSettings(*s.ctx->dictionary, *s.ctx->ini, settings, &message);
  if (!message.empty()) fw::Message(message, "Dashpost", fw::Icon::Exclamation);
}

// Written at once: the next send already follows it.
void ChooseSendLog(Window& w, MainState& s, bool on) {
  s.sendLog = on;
  ShowSendLog(w, s);
  s.ctx->ini->Update("Default", "SENDLOG", s.sendLog ? "Yes" : "No");
}

void AskRetryProfile(Window& w, MainState& s) {
  std::string value;
  if (EnterValue2(&w, "V=" + s.options.retryProfile, &value))
    s.options.retryProfile = value.empty() ? "0" : fw::CutUtf8(value, kRetryProfileBytes);
}

void StartUserSetup(Window& w, MainState& s) {
  WindowPrompter p;
  // The settings form (another program) opens centred on this window.
  QRect at = w.Widget()->frameGeometry();
  StartDeliverySettings(*s.ctx->ini, p,
                        std::to_string(at.x()) + "," + std::to_string(at.y()) + "," + std::to_string(at.width()) +
                            "," + std::to_string(at.height()));
}

FieldHandler ShowTabItem(bool MainState::*tab, bool shown) {
  return [tab, shown](Window& w, MainState& s) {
    s.*tab = shown;
    ShowTabs(w, s);
  };
}

// ---------------------------------------------------------------------------
// Building the window

void AddControls(Window& w, GlobalQueues& q) {
  // In their order: the field numbers of MainField: the field numbers of MainField.
  // The recipient's entries leave Add recipient room for a longer text (a
  // translation) up to the prompts of the right-hand column.
  w.AddEntry("?g_To", QRect(60, 5, 110, 11), static_cast<int>(kRecipientToBytes));
  w.AddEntry("?g_company", QRect(60, 19, 110, 11), static_cast<int>(kRecipientCompanyBytes));
  w.AddEntry("?g_destination", QRect(60, 33, 110, 11), static_cast<int>(kRecipientDestinationBytes));
  w.AddButton("?Button_AddRecepient", "Add reci&pient", QRect(174, 33, 74, 12));
  w.AddEntry("?g_sReference", QRect(300, 5, 110, 11), static_cast<int>(kReferenceBytes));
  w.AddEntry("?g_sChargeCode", QRect(300, 19, 110, 11), static_cast<int>(kChargeCodeBytes));
  w.AddList("?List_chargeCode", QRect(300, 19, 110, 11), &q.g_ChargeCodeQ, {{"Description", "Description", 100}});
  w.AddEntry("?g_sSendDate", QRect(300, 33, 55, 11), 20);
  w.AddEntry("?g_sSendTime", QRect(360, 33, 50, 11), 15);
  w.AddCheck("?g_bIncludeCoverpage", "&Include cover page message", QRect(5, 50, 150, 10));
  int sheetMsg = w.AddSheet("?Sheet_msg", QRect(5, 62, 240, 110));
  int tabMsg = w.AddTab(sheetMsg, "?Tab", "&Message");
  w.AddText("?g_coverPageMsg", QRect(2, 2, 232, 92), tabMsg);
  int sheetAttach = w.AddSheet("?Sheet_attachOtherEtc", QRect(5, 176, 240, 90));
  int tabRemote = w.AddTab(sheetAttach, "?Tab_remoteFiles", "&Remote Files");
  w.AddList("?List_remoteFiles", QRect(2, 2, 232, 70), &q.g_QimageFiles,
            {{"Remote Filename", "Name", 100}, {"Remote File Description", "Description", 120}}, "Mark", tabRemote);
  int tabLists = w.AddTab(sheetAttach, "?Tab_remoteLists", "Lists");
  w.AddList("?List_remoteLists", QRect(2, 2, 232, 70), &q.g_QremoteLists,
            {{"List Name", "Name", 100}, {"Remote File List", "Description", 120}}, "Mark", tabLists);
  int tabLocal = w.AddTab(sheetAttach, "?Tab_localFiles", "Local Files");
  w.AddList("?LIST_AttachOtherFiles", QRect(2, 2, 232, 70), &q.g_QattachOtherFiles,
            {{"Local Files", "FilePathName", 220}}, "Mark", tabLocal);
  w.AddCheck("?g_bSendToAllClients", "Send to all recipients", QRect(255, 50, 150, 10));
  int sheetGroups = w.AddSheet("?Sheet_groups", QRect(255, 62, 155, 190));
  int tabGroups = w.AddTab(sheetGroups, "?Tab_groups", "&Groups");
  w.AddList("?List_groups", QRect(2, 2, 147, 172), &q.g_Qgroups, {{"Group Name", "GroupID", 140}}, "Mark", tabGroups);
  w.AddButton("?ButtonSendFax", "S&end Fax", QRect(340, 270, 70, 16));
  w.AddButton("?Button4", "&Attention:", QRect(5, 5, 50, 11));
  w.AddButton("?Button5", "&Company:", QRect(5, 19, 50, 11));
  w.AddButton("?Button6", "&Destination:", QRect(5, 33, 50, 11));
  w.AddButton("?ButtonAutoText", "AutoText", QRect(255, 270, 60, 16));
  w.AddPrompt("?PromptRef", "Reference:", QRect(250, 5, 48, 10));
  w.AddPrompt("?PromptCharge", "Charge code:", QRect(250, 19, 48, 10));
  w.AddPrompt("?PromptDate", "Date/time:", QRect(250, 33, 48, 10));

}

// What the controls do when accepted.
void AddControlHandlers(MainState& s) {
  for (int field : {MainTo, MainCompany, MainDestination})
    On(s, field, [field](Window& w, MainState& s) { AfterLookup(w, s, field); });
  On(s, MainAddRecipient, AddRecipient);
  On(s, MainSend, Send);
  for (int field : {MainIncludeCover, MainSendToAll, MainGroups, MainRemoteFiles, MainRemoteLists, MainLocalFiles})
    On(s, field, UpdateSendButton);
  On(s, MainAutoText, InsertAutoText);
  // The three buttons open the browse on their own tab.
  const std::pair<int, int> finds[] = {{MainFindAttention, 1}, {MainFindCompany, 2}, {MainFindDestination, 3}};
  for (auto [field, tab] : finds) On(s, field, [tab](Window& w, MainState& s) { PickRecipient(w, s, tab); });
}

// The menus the INI file can hide.
struct SwitchedMenus {
  int file = 0, books = 0, setup = 0, priority = 0, notification = 0, resolution = 0, pageSize = 0, retry = 0;
};

struct Choice {
  const char* useName;
  const char* text;
};

// Items of which one is marked: the i-th sets the option to its i-th value.
template <typename Option, size_t N>
void AddChoices(Window& w, MainState& s, int menu, const Choice (&choices)[N], int (&fields)[N],
                Option SendOptions::*option) {
  for (size_t i = 0; i < N; ++i)
    fields[i] = Item(w, s, choices[i].useName, choices[i].text, menu, [option, i](Window& w, MainState& s) {
      s.options.*option = static_cast<Option>(i + 1);
      ShowOptions(w, s);
    });
}

void AddFileMenu(Window& w, MainState& s, int file) {
  Item(w, s, "?UpdateEmail", "Update E-mail Address Book", file, UpdateEmailAddressBook);
  Item(w, s, "?ExportFile", "Export File", file, [](Window&, MainState& s) { Export(*s.ctx); });
  Item(w, s, "?ExportGroups", "Export Groups", file, ExportGroups);
  Item(w, s, "?ImportFile", "Import File", file, [](Window& w, MainState& s) { Import(w, *s.ctx); });
  Item(w, s, "?Resubmit", "Resubmit", file,
       [](Window& w, MainState& s) { RetryUnseccessful(&w, *s.ctx->ini, s.prompter); });
  Item(w, s, "?UploadList", "Upload List", file, AskAndUploadList);
  w.AddSeparator(file);
  Item(w, s, "?Exit", "Exit", file, [](Window& w, MainState&) { w.Close(); });
}

void AddOptionsMenu(Window& w, MainState& s, SwitchedMenus* switched) {
  MainMenus& m = s.menus;
  int options = w.AddMenu("?MenuOptions", "Send &Options");
  int menu = switched->priority = w.AddMenu("?MenuPriority", "Fax Priority", options);
  AddChoices(w, s, menu, {{"?PriorityHigh", "Urgent"}, {"?PriorityNormal", "Normal"}, {"?PriorityLow", "Non-urgent"}},
             m.priority, &SendOptions::priority);
  menu = switched->notification = w.AddMenu("?MenuNotification", "Notification", options);
  AddChoices(w, s, menu, {{"?NotifyNone", "None"}, {"?NotifyErrors", "Non-delivery"}, {"?NotifyAll", "Delivery"}},
             m.notification, &SendOptions::notification);
  m.coverMenu = w.AddMenu("?MenuCoverPage", "Cover Page", options);
  menu = switched->resolution = w.AddMenu("?MenuResolution", "Resolution", options);
  AddChoices(w, s, menu, {{"?ResHigh", "High"}, {"?ResLow", "Low"}}, m.resolution, &SendOptions::resolution);
  menu = switched->pageSize = w.AddMenu("?MenuPageSize", "Page Size", options);
  AddChoices(w, s, menu, {{"?PageFull", "Full"}, {"?PageMinimum", "Minimum"}}, m.pageSize, &SendOptions::pageSize);
  switched->retry = Item(w, s, "?RetryProfile", "Retry Profile", options, AskRetryProfile);
  menu = w.AddMenu("?MenuGroupSend", "Group Send Preference", options);
  AddChoices(w, s, menu,
             {{"", "Fax Only"}, {"", "Email Only"}, {"", "Fax then Email"}, {"", "Fax and Email"},
              {"", "Use Entry Default"}},
             m.groupSend, &SendOptions::groupSend);
  w.AddSeparator(options);
  Item(w, s, "?SaveDefaults", "Save as My Defaults", options,
       [](Window&, MainState& s) { WriteSendOptions(*s.ctx->ini, s.options); });
}

// The Setup menu; its Language submenu, whose items come later.
int AddSetupMenu(Window& w, MainState& s, int setup) {
  MainMenus& m = s.menus;
  Item(w, s, "?UserSetup", "User Setup", setup, StartUserSetup);
  Item(w, s, "?PersonalDetails", "&Personal Details", setup,
       [](Window& w, MainState& s) { CmdSetup(&w, *s.ctx->ini); });
  Item(w, s, "?MailmergeFields", "Mailmerge Fields", setup,
       [](Window& w, MainState& s) { AdditionalOutputValues(&w, *s.ctx->ini); });
  Item(w, s, "?AutoTextSetup", "AutoText Setup", setup,
       [](Window& w, MainState& s) { AutoTextSetup(&w, *s.ctx->dictionary, *s.ctx->ini, Editor(*s.ctx->ini)); });
  Item(w, s, "?CoverPageSetup", "Cover Page Setup", setup, SetUpCoverPages);
  Item(w, s, "?CreateCoverPage", "Create a Cover Page", setup,
       [](Window& w, MainState& s) { CreateRemoteEntry(w, s, true); });
  Item(w, s, "?CreateRemoteFile", "Create a Remote File", setup,
       [](Window& w, MainState& s) { CreateRemoteEntry(w, s, false); });
  int images = w.AddMenu("?MenuDisplayRemoteFiles", "Display Remote Files", setup);
  m.showImageYes = Item(w, s, "?ImgYes", "Yes", images, ShowTabItem(&MainState::showImageTab, true));
  m.showImageNo = Item(w, s, "?ImgNo", "No", images, ShowTabItem(&MainState::showImageTab, false));
  int lists = w.AddMenu("?MenuDisplayRemoteLists", "Display Remote Lists", setup);
  m.showListsYes = Item(w, s, "?ListsYes", "Yes", lists, ShowTabItem(&MainState::showListsTab, true));
  m.showListsNo = Item(w, s, "?ListsNo", "No", lists, ShowTabItem(&MainState::showListsTab, false));
  int languages = w.AddMenu("?MenuLanguage", "Language", setup);
  int sendLog = w.AddMenu("?MenuSendLog", "Send Log", setup);
  m.sendLogYes = Item(w, s, "?SendLogYes", "Yes", sendLog, [](Window& w, MainState& s) { ChooseSendLog(w, s, true); });
  m.sendLogNo = Item(w, s, "?SendLogNo", "No", sendLog, [](Window& w, MainState& s) { ChooseSendLog(w, s, false); });
  return languages;
}

void AddLanguageItems(Window& w, MainState& s, int languageMenu) {
  s.languages = LoadLanguageMenu(*s.ctx->ini);
  std::vector<int>& fields = s.menus.languageFields;
  for (const std::string& text : s.languages.Texts()) {
    int item = static_cast<int>(fields.size()) + 1;
    fields.push_back(Item(w, s, "", text, languageMenu,
                          [item](Window& w, MainState& s) { ChooseWindowLanguage(w, s, item); }));
  }
  w.Disable(languageMenu, fields.empty());
}

SwitchedMenus AddMenus(Window& w, MainState& s) {
  SwitchedMenus switched;
  switched.file = w.AddMenu("?MenuFile", "&File");
  AddFileMenu(w, s, switched.file);
  switched.books = s.menus.booksMenu = w.AddMenu("?MenuBooks", "Address &Books");
  int view = w.AddMenu("?MenuView", "&View");
  Item(w, s, "?ViewSendLog", "View Send Log", view, ViewLog);
  AddOptionsMenu(w, s, &switched);
  switched.setup = w.AddMenu("?MenuSetup", "&Setup");
  int languageMenu = AddSetupMenu(w, s, switched.setup);
  int help = w.AddMenu("?MenuHelp", "&Help");
  Item(w, s, "?About", "About", help, [](Window& w, MainState& s) { AboutWin(&w, *s.ctx->ini); });
  // Address Books' fixed items: after the menu bar's other fixed items, so
  // those keep their numbers.
  AddBookMenuItems(w, s);
  // The run-time items come after every fixed one, so the fixed items keep
  // their field numbers (which the language files hold) whatever the
  // run-time menus hold.
  AddLanguageItems(w, s, languageMenu);
  return switched;
}

// The INI file's switches of menus, controls and tabs.
void ApplySwitches(Window& w, MainState& s, const SwitchedMenus& switched) {
  const fw::IniFile& ini = *s.ctx->ini;
  const std::pair<int, const char*> menus[] = {{switched.file, "FileMenu"},
                                               {switched.books, "AddressBooksMenu"},
                                               {switched.setup, "SetupMenu"},
                                               {switched.priority, "ShowFaxPriorityMenuitem"},
                                               {switched.notification, "ShowNotificationMenuItem"},
                                               {switched.resolution, "ShowResolutionMenuItem"},
                                               {switched.pageSize, "ShowPageSizeMenuItem"},
                                               {switched.retry, "ShowRetryProfileMenuItem"}};
  for (auto [menu, key] : menus)
    if (QAction* a = w.MenuAction(menu)) a->setVisible(ini.FetchNotNo("Default", key));
  w.Hide(MainSendToAll, !ini.FetchNotNo("Default", "ShowSendAllRecipients"));
  s.sendLog = fw::Upper(fw::Clip(fw::Left(ini.Fetch("Default", "SENDLOG")))) != "NO";
  s.showImageTab = ini.FetchYes("Default", "ShowImageFilesTab");
  s.showListsTab = ini.FetchYes("Default", "ShowRemoteListsTab");
  s.minimiseOnSend = ini.FetchYes("Default", "MinimiseOnSend");
  ShowTabs(w, s);
}

// The settings, the run-time menus and the lists the window opens with.
void FillWindow(Window& w, MainState& s) {
  MainContext& ctx = *s.ctx;
  const fw::IniFile& ini = *ctx.ini;
  s.options = ReadSendOptions(ini);
  s.datePicture = DatePicture(fw::Clip(ini.Fetch("Default", "DateFormat")));
  w.SetText(MainSendDate, fw::Format(fw::Today(), s.datePicture));
  w.SetText(MainSendTime, fw::Format(fw::Clock(), "@T1"));
  LoadCoverPages(*ctx.dictionary, ini);
  BuildCoverPageMenu(w, s);
  BuildAddressBookMenu(w, s);
  ShowOptions(w, s);
  ShowSendLog(w, s);
  LoadChargeCodes(w, s);
  LoadGroupList(*ctx.dictionary);
  LoadRemoteEntries(*ctx.dictionary, ini);
  SetMainCaption(w, s);
  if (!ctx.mainAttachment.empty()) w.SetText(MainMessage, "");
  s.builtIn = CaptureBuiltInTexts(w);
}

// The message text's limit.
void LimitMessage(Window& w, const std::shared_ptr<MainState>& state) {
  auto* text = qobject_cast<QPlainTextEdit*>(w.ControlWidget(MainMessage));
  if (!text) return;
  QObject::connect(text, &QPlainTextEdit::textChanged, &w, [&w, text, state] {
    QByteArray bytes = text->toPlainText().toUtf8();
    if (static_cast<size_t>(bytes.size()) > kMessageLimit) {
      std::string cut = fw::CutUtf8(std::string_view(bytes.constData(), bytes.size()), kMessageLimit);
      QSignalBlocker block(text);
      text->setPlainText(QString::fromStdString(cut));
      text->moveCursor(QTextCursor::End);
      fw::Message("Message box limit (8192 bytes) exceeded. ", "Dashpost", fw::Icon::Exclamation);
    }
    UpdateSendButton(w, *state);
  });
}

// Records how the focus leaves the recipient fields: the lookup that runs
// as one is left needs to know whether the person moved on by Tab or went
// somewhere of their own choosing.
class RecipientFocusWatch : public QObject {
 public:
  RecipientFocusWatch(QObject* parent, std::shared_ptr<MainState> state) : QObject(parent), m_state(std::move(state)) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::FocusIn) m_state->recipientLeftBy.reset();
    else if (e->type() == QEvent::FocusOut) m_state->recipientLeftBy = static_cast<QFocusEvent*>(e)->reason();
    return QObject::eventFilter(watched, e);
  }

 private:
  std::shared_ptr<MainState> m_state;
};

void WatchRecipientFocus(Window& w, const std::shared_ptr<MainState>& state) {
  auto* watch = new RecipientFocusWatch(&w, state);
  for (int field : {MainTo, MainCompany, MainDestination})
    if (QWidget* edit = w.ControlWidget(field)) edit->installEventFilter(watch);
}

// Send Fax follows the destination as it is typed, so a click on it right
// after typing sends (not only once the field has been left).
void SendFollowsTyping(Window& w, const std::shared_ptr<MainState>& state) {
  auto* edit = qobject_cast<QLineEdit*>(w.ControlWidget(MainDestination));
  if (!edit) return;
  QObject::connect(edit, &QLineEdit::textChanged, &w, [&w, state] { UpdateSendButton(w, *state); });
}

// ---------------------------------------------------------------------------
// The window's events

void WindowOpened(Window& w, MainState& s) {
  UpdateSendButton(w, s);
  mvn::helptips::HintwellWindowOpened(&w, "Main", 0);
  std::string shown = s.windowLanguage;
  LanguageWindowOpened(&w, "Main", &s.windowLanguage);
  if (s.windowLanguage != shown) ShowRunTimeMenus(w, s);
}

void WindowClosing(Window& w, MainState& s) {
  WriteClosingSettings(s);
  mvn::helptips::HintwellWindowClosed(&w);
}

// The tip hooks, after the window's own handling. The local and remote
// file lists have popups of their own with What's This as item 3.
void PassToTipHooks(Window& w, MainState& s, int event, int field) {
  int tip = 0;
  if (event == fw::EventAlertKey && field == MainLocalFiles) {
    tip = mvn::helptips::HintwellTakeEvent(&w, event, field,
                                           "Add files to attach|Delete the selected files from the list|-|What's This",
                                           false);
    if (tip == field) AddLocalFile(w, s);
    else if (tip == -2) DeleteLocalFiles(w, s);
    tip = tip == -3 ? field : 0;
  } else if (event == fw::EventAlertKey && field == MainRemoteFiles) {
    tip = mvn::helptips::HintwellTakeEvent(
        &w, event, field, "Disconnect selected remote files|Delete selected remote files|-|What's This", false);
    if (tip == field) DisconnectRemoteFiles(w, s);
    else if (tip == -2) DeleteRemoteFiles(w, s);
    tip = tip == -3 ? field : 0;
  } else {
    tip = mvn::helptips::HintwellTakeEvent(&w, event, field);
  }
  if (tip > 0)
    mvn::helptips::HintwellTipRequest(fw::ControlTypeName(w.Type(tip)), w.UseName(tip).c_str(), "Main",
                                      ClientTipFile().c_str());
}

void OnMainEvent(Window& w, MainState& s, int event, int field) {
  if (event == fw::EventOpenWindow) WindowOpened(w, s);
  else if (event == fw::EventCloseWindow) WindowClosing(w, s);
  else if (event == fw::EventAccepted) RunHandler(w, s, field);
  PassToTipHooks(w, s, event, field);
}

}  // namespace

int Item(Window& w, MainState& s, const std::string& useName, const std::string& text, int menu,
         FieldHandler handler, const std::string& helpLine) {
  int field = w.AddItem(useName, text, menu, helpLine);
  On(s, field, std::move(handler));
  return field;
}

void ShowOptions(Window& w, MainState& s) {
  MainMenus& m = s.menus;
  CheckGroup(w, m.priority, 3, static_cast<int>(s.options.priority));
  CheckGroup(w, m.notification, 3, static_cast<int>(s.options.notification));
  CheckGroup(w, m.resolution, 2, static_cast<int>(s.options.resolution));
  CheckGroup(w, m.pageSize, 2, static_cast<int>(s.options.pageSize));
  CheckGroup(w, m.groupSend, 5, static_cast<int>(s.options.groupSend));
  std::vector<std::string> covers = CoverPageMenu(*s.ctx->dictionary, s.options.coverPage);
  for (size_t i = 0; i < m.coverFields.size() && i < covers.size(); ++i) w.SetText(m.coverFields[i], covers[i]);
}

void SetMainCaption(Window& w, MainState& s) {
  MainContext& c = *s.ctx;
  fw::Queue& books = c.dictionary->Queues().g_QaddressBooks;
  std::string book;
  if (c.currentBook >= 1 && c.currentBook <= books.Records()) book = books.Entry(c.currentBook).Get("Name");
  std::string caption =
      MainCaption(*c.ini, fw::Clip(GetUserIdentity(c.ini->Fetch("Files", "DeliveryCommand")).userName), book);
  // The document the fax carries: the command line's, or a Re-Send's.
  if (!c.mainAttachment.empty()) caption += " - " + c.mainAttachment;
  else if (!s.resendAttachment.empty())
    caption += " - " + (s.resendDisplay.empty() ? s.resendAttachment : s.resendDisplay);
  w.SetCaption(caption);
}

}  // namespace mainwin

int LoadGroupList(Dictionary& dictionary) {
  fw::Queue& q = dictionary.Queues().g_Qgroups;
  q.Free();
  BookTable t(dictionary.File("MVdefaults"));
  if (!t.Ok()) return 0;
  FileManager& f = t.File();
  if (f.Set("MVd:KeyGroupID") != 0) return 0;
  while (f.Next() == 0) {
    q.Buffer().Clear();
    q.Buffer().Set("GroupID", fw::Clip(f.Buffer().Get("GroupID")));
    q.Buffer().SetLong("Mark", 0);
    q.Add();
  }
  return q.Records();
}

bool SendReady(const Readiness& r) {
  bool target = r.destination || r.sendToAll || r.markedGroup || r.markedList;
  bool content = r.mainAttachment || r.coverMessage || r.markedRemoteFile;
  for (const auto& [path, marked] : r.localFiles) {
    if (!marked) continue;
    if (mainwin::EndsCsv(path)) target = true;
    else content = true;
  }
  return target && content;
}

std::unique_ptr<Window> Main(MainContext& ctx) {
  using namespace mainwin;
  auto window = std::make_unique<Window>("Main", "Dashpost", QRect(0, 0, 420, 300));
  Window& w = *window;
  auto state = std::make_shared<MainState>();
  MainState& s = *state;
  s.ctx = &ctx;
  AddControls(w, ctx.dictionary->Queues());
  AddControlHandlers(s);
  SwitchedMenus switched = AddMenus(w, s);
  ApplySwitches(w, s, switched);
  FillWindow(w, s);
  LimitMessage(w, state);
  WatchRecipientFocus(w, state);
  SendFollowsTyping(w, state);
  Window* raw = window.get();
  QObject::connect(raw, &Window::windowEvent, raw,
                   [raw, state](int event, int field) { OnMainEvent(*raw, *state, event, field); });
  return window;
}

}  // namespace mvn::client
