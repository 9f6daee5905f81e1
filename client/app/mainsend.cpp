// The main send window's send: the recipient looked up in the book or
// typed, the checks of the fields, the recipient list, the job written,
// the window cleared for the next fax, and a Re-Send from the send log.
#include <QLineEdit>
#include <QTimer>
#include <optional>

#include "client/addressbook/procedures.h"
#include "client/app/sendprompts.h"
#include "client/sendlog/procedures.h"
#include "framework/core/record.h"
#include "client/app/mainwindow_private.h"

namespace mvn::client::mainwin {

namespace {

Readiness ReadinessOf(Window& w, MainState& s) {
  Dictionary& d = *s.ctx->dictionary;
  GlobalQueues& q = d.Queues();
  Readiness r;
  r.destination = !fw::Clip(w.Text(MainDestination)).empty();
  r.sendToAll = w.IsChecked(MainSendToAll) && !w.IsHidden(MainSendToAll);
  for (int i = 1; i <= q.g_Qgroups.Records(); ++i)
    if (q.g_Qgroups.Entry(i).GetLong("Mark")) r.markedGroup = true;
  for (int i = 1; i <= q.g_QremoteLists.Records(); ++i)
    if (q.g_QremoteLists.Entry(i).GetLong("Mark")) r.markedList = true;
  for (int i = 1; i <= q.g_QimageFiles.Records(); ++i)
    if (q.g_QimageFiles.Entry(i).GetLong("Mark")) r.markedRemoteFile = true;
  for (int i = 1; i <= q.g_QattachOtherFiles.Records(); ++i)
    r.localFiles.emplace_back(fw::Clip(q.g_QattachOtherFiles.Entry(i).Get("FilePathName")),
                              q.g_QattachOtherFiles.Entry(i).GetLong("Mark") != 0);
  r.mainAttachment = !fw::Clip(s.ctx->mainAttachment).empty() || !fw::Clip(s.resendAttachment).empty();
  r.coverMessage = w.IsChecked(MainIncludeCover) && !w.Text(MainMessage).empty();
  return r;
}

// The book searched by one field for the first record beginning with text.
bool Lookup(Dictionary& d, const char* key, const char* field, const std::string& text, fw::Record* found) {
  BookTable t(d.File("MVClients"));
  if (!t.Ok() || text.empty()) return false;
  FileManager& f = t.File();
  f.Buffer().Clear();
  f.Buffer().Set(field, text);
  if (f.SetFrom(key) != 0) return false;
  if (f.Next() != 0) return false;
  std::string v = f.Buffer().Get(field);
  if (v.compare(0, text.size(), text) != 0) return false;
  *found = f.Buffer();
  return true;
}

// A record of the book becomes the single recipient: the three fields and
// the hidden record id, title, name parts and attachment type.
void TakeRecord(Window& w, MainState& s, const fw::Record& record) {
  w.SetText(MainTo, fw::Clip(record.Get("ClientID")));
  w.SetText(MainCompany, fw::Clip(record.Get("Company")));
  w.SetText(MainDestination, fw::Clip(record.Get("PreferredDestination")));
  SelectRecipientRecord(s.recipient, record);
  s.lookupFilled = true;
}

// A date typed in the window's picture (a picture without a day stands for
// today's day of the month shown), and a time; both must be real ones.
bool CheckDateTime(Window& w, MainState& s, int32_t* date, int32_t* time) {
  std::string pic = s.datePicture;
  bool ok = false;
  std::string text = fw::Clip(fw::Left(w.Text(MainSendDate)));
  *date = text.empty() ? fw::Today() : SendDateOf(text, pic, fw::Today(), &ok);
  if (!text.empty() && (!ok || *date == 0)) {
    fw::Message("The send date " + text + " is not a valid date (" + pic + "). Please correct it and retry.",
                "Dashpost", fw::Icon::Exclamation);
    return false;
  }
  std::string t = fw::Clip(fw::Left(w.Text(MainSendTime)));
  *time = t.empty() ? fw::Clock() : static_cast<int32_t>(fw::Deformat(t, "@T1", &ok));
  if (!t.empty() && (!ok || *time == 0)) {
    fw::Message("The send time " + t + " is not a valid time (hh:mm). Please correct it and retry.", "Dashpost",
                fw::Icon::Exclamation);
    return false;
  }
  return true;
}

// Why a send found nobody to send to: the marked groups have no members,
// or none of their members has a destination under the Group Send
// Preference.
std::string NobodyToSendTo(Dictionary& d, GroupSend preference) {
  GlobalQueues& q = d.Queues();
  bool marked = false;
  int members = 0;
  BookTable links(d.File("MVGroupClient"));
  BookTable clients(d.File("MVClients"));
  for (int g = 1; g <= q.g_Qgroups.Records(); ++g) {
    const fw::Record& group = q.g_Qgroups.Entry(g);
    if (group.GetLong("Mark") == 0) continue;
    marked = true;
    if (!links.Ok() || !clients.Ok()) continue;
    std::string id = fw::Clip(group.Get("GroupID"));
    FileManager& m = links.File();
    m.Buffer().Clear();
    m.Buffer().Set("GroupID", id);
    if (m.SetFrom("MVGC:KeyGroupID") != 0) continue;
    while (m.Next() == 0 && fw::CompareNoCase(fw::Clip(m.Buffer().Get("GroupID")), id) == 0) {
      FileManager& c = clients.File();
      c.Buffer().Clear();
      c.Buffer().SetLong("PK_MVClientID", m.Buffer().GetLong("FK_MVClientID"));
      if (c.TryFetch("MVC:KeyPK_MVClientID") == 0) ++members;
    }
  }
  if (!marked) return "There is nobody to send to: please give a destination or mark a group or a list.";
  if (members == 0) return "There is nobody to send to: the marked groups have no members.";
  static const char* const kPreference[] = {"", "Fax Only", "Email Only", "Fax then Email", "Fax and Email",
                                            "Use Entry Default"};
  int p = static_cast<int>(preference);
  if (p < 1 || p > 5)
    return "There is nobody to send to: none of the " + std::to_string(members) +
           " members of the marked groups has a preferred destination.";
  return "There is nobody to send to: none of the " + std::to_string(members) +
         " members of the marked groups has a destination under the Group Send Preference \"" + kPreference[p] +
         "\".";
}

// The reference and the charge code where they are mandatory, and the
// date and time; the charge code (typed, or the chosen entry of the user's
// codes when a charge-account file is in use) in *charge. Tells what is
// wrong.
bool CheckSendFields(Window& w, MainState& s, std::string* charge, int32_t* date, int32_t* time) {
  MainContext& c = *s.ctx;
  const fw::IniFile& ini = *c.ini;
  if (ini.FetchYes("Default", "MandatoryRef") && fw::Clip(w.Text(MainReference)).empty()) {
    fw::Message("Reference field can't be blank (mandatory). Please fill in and retry.", "Dashpost",
                fw::Icon::Exclamation);
    return false;
  }
  *charge = w.Text(MainChargeCode);
  if (w.IsHidden(MainChargeCode)) {
    charge->clear();
    fw::Queue& codes = c.dictionary->Queues().g_ChargeCodeQ;
    int row = w.Choice(MainChargeList);
    if (row > 0 && row <= codes.Records()) *charge = codes.Entry(row).Get("Code");
  }
  std::string mandatoryCharge = fw::Upper(fw::Clip(ini.Fetch("Default", "MandatoryCharge")));
  if (fw::Clip(*charge).empty() && (mandatoryCharge == "YES" || !c.chargeTemporary)) {
    fw::Message("Chargecode field can't be blank (mandatory). Please fill in and retry.", "Dashpost",
                fw::Icon::Exclamation);
    return false;
  }
  return CheckDateTime(w, s, date, time);
}

// The recipient list g_QsendTo from the window; false, told, when the fax
// would go to nobody.
bool BuildRecipients(Window& w, MainState& s, SendListSource* source) {
  Dictionary& d = *s.ctx->dictionary;
  source->recipient = s.recipient;
  source->recipient.name = fw::Clip(w.Text(MainTo));
  source->recipient.company = fw::Clip(w.Text(MainCompany));
  source->recipient.destination = fw::Clip(w.Text(MainDestination));
  source->sendToAll = w.IsChecked(MainSendToAll);
  source->groupSend = s.options.groupSend;
  w.SetWindowCursor(true);
  BuildSendList(d, *source);
  w.SetWindowCursor(false);
  if (d.Queues().g_QsendTo.Records() > 0) return true;
  if (source->sendToAll) {
    // A request without a target would be sent to nobody.
    fw::Message("There is nobody to send to: the current address book holds no recipients.", "Dashpost",
                fw::Icon::Exclamation);
    return false;
  }
  // Without a recipient the fax still goes to the lists it names: the
  // marked remote lists and the marked local .CSV lists.
  const Readiness r = ReadinessOf(w, s);
  bool listTarget = r.markedList;
  for (const auto& [path, marked] : r.localFiles)
    if (marked && EndsCsv(path)) listTarget = true;
  if (!listTarget) fw::Message(NobodyToSendTo(d, source->groupSend), "Dashpost", fw::Icon::Exclamation);
  return listTarget;
}

// The job the send writes, from the window and the run's choices.
SendJob JobOf(Window& w, MainState& s, const std::string& charge, int32_t date, int32_t time, bool sendToAll) {
  MainContext& c = *s.ctx;
  SendJob job;
  job.reference = w.Text(MainReference);
  job.chargeCode = charge;
  job.sendDate = date;
  job.sendTime = time;
  job.retryProfile = s.options.retryProfile;
  const bool commandLineFile = !fw::Clip(c.mainAttachment).empty();
  job.mainAttachment = commandLineFile ? c.mainAttachment : s.resendAttachment;
  if (!commandLineFile) job.mainDisplay = s.resendDisplay;
  job.resend = s.resend;
  job.notification = s.options.notification;
  job.priority = s.options.priority;
  job.resolution = s.options.resolution;
  job.pageSize = s.options.pageSize;
  job.messageText = w.Text(MainMessage);
  job.coverPage = s.options.coverPage;
  job.includeCoverMessage = w.IsChecked(MainIncludeCover);
  job.sendToAll = sendToAll;
  job.sendToOption = 1;
  // The Replace Attention choice and its name stay set for the run.
  job.replaceAttention = s.replaceAttention;
  job.attentionName = s.attentionName;
  return job;
}

// MinimiseOnSend: the window cleared for the next fax, and minimised.
void ClearForNextFax(Window& w, MainState& s) {
  for (int f : {MainTo, MainCompany, MainDestination, MainReference, MainMessage}) w.SetText(f, "");
  s.recipient = SingleRecipient();  // no hidden title or name part carries over
  s.lookupFilled = false;
  w.SetText(MainSendDate, fw::Format(fw::Today(), s.datePicture));
  w.SetText(MainSendTime, fw::Format(fw::Clock(), "@T1"));
  w.SetChecked(MainIncludeCover, false);
  GlobalQueues& q = s.ctx->dictionary->Queues();
  q.g_QattachOtherFiles.Free();
  for (fw::Queue* queue : {&q.g_Qgroups, &q.g_QimageFiles, &q.g_QremoteLists})
    for (int i = 1; i <= queue->Records(); ++i) {
      queue->Get(i);
      queue->Buffer().SetLong("Mark", 0);
      queue->Put();
    }
  for (int f : {MainGroups, MainRemoteFiles, MainRemoteLists, MainLocalFiles}) w.Display(f);
  w.Minimise();
  UpdateSendButton(w, s);
}

// A Re-Send from the send log: the recipient as typed, reference, charge
// code and message text back into the fields; the queues it refilled (local
// files, remote-file marks, cleared group and list marks) shown again.
void Refill(Window& w, MainState& s, const SendJob& job, const SingleRecipient& recipient) {
  MainContext& c = *s.ctx;
  s.recipient = recipient;
  s.lookupFilled = false;
  w.SetText(MainTo, recipient.name);
  w.SetText(MainCompany, recipient.company);
  w.SetText(MainDestination, recipient.destination);
  w.SetText(MainReference, job.reference);
  if (w.IsHidden(MainChargeCode)) {
    // The charge list: the entry of the logged code, when the user has it.
    fw::Queue& codes = c.dictionary->Queues().g_ChargeCodeQ;
    for (int i = 1; i <= codes.Records(); ++i)
      if (fw::Clip(codes.Entry(i).Get("Code")) == fw::Clip(job.chargeCode)) w.SetChoice(MainChargeList, i);
  } else {
    w.SetText(MainChargeCode, job.chargeCode);
  }
  w.SetText(MainMessage, job.messageText);
  w.SetChecked(MainIncludeCover, !job.messageText.empty());
  w.SetChecked(MainSendToAll, job.sendToAll);
  s.resendAttachment = job.mainAttachment;
  s.resendDisplay = job.mainDisplay;
  s.resend = job.resend;
  SetMainCaption(w, s);
  for (int f : {MainGroups, MainRemoteFiles, MainRemoteLists, MainLocalFiles}) w.Display(f);
  UpdateSendButton(w, s);
}
}  // namespace

void UpdateSendButton(Window& w, MainState& s) { w.Disable(MainSend, !SendReady(ReadinessOf(w, s))); }

void AfterLookup(Window& w, MainState& s, int field) {
  std::string text = fw::Clip(w.Text(field));
  static const struct { int field; const char* key; const char* name; } kBy[] = {
      {MainTo, "MVC:KeyClientID", "ClientID"},
      {MainCompany, "MVC:KeyCompany", "Company"},
      {MainDestination, "MVC:KeyPreferredDestination", "PreferredDestination"}};
  const char* key = nullptr;
  const char* name = nullptr;
  for (const auto& b : kBy)
    if (b.field == field) key = b.key, name = b.name;
  fw::Record record(MVClientsLayout());
  if (Lookup(*s.ctx->dictionary, key, name, text, &record)) {
    TakeRecord(w, s, record);
    // The field was left by Tab or Shift+Tab, or accepted with Enter: the
    // destination takes the focus with its text selected, so what is typed
    // next replaces it. A click or a mnemonic ("&Message", "&Include ...")
    // put the focus where the person wanted it: it stays there.
    const auto by = s.recipientLeftBy;
    if (!by || *by == Qt::TabFocusReason || *by == Qt::BacktabFocusReason) {
      w.Select(MainDestination);
      if (auto* edit = qobject_cast<QLineEdit*>(w.ControlWidget(MainDestination))) edit->selectAll();
    }
  } else {
    // Only what an earlier match filled is cleared: a recipient typed by
    // hand keeps what the user typed.
    if (s.lookupFilled)
      for (int other : {MainTo, MainCompany, MainDestination})
        if (other != field) w.SetText(other, "");
    s.lookupFilled = false;
    s.recipient.name = fw::Clip(w.Text(MainTo));
    s.recipient.company = fw::Clip(w.Text(MainCompany));
    s.recipient.destination = fw::Clip(w.Text(MainDestination));
    if (field == MainTo) AcceptRecipientName(s.recipient);
    else AcceptRecipientAddress(s.recipient);
    s.recipient.recordId = 0;
  }
  s.recipient.name = fw::Clip(w.Text(MainTo));
  s.recipient.company = fw::Clip(w.Text(MainCompany));
  s.recipient.destination = fw::Clip(w.Text(MainDestination));
  UpdateSendButton(w, s);
}

void AddRecipient(Window& w, MainState& s) {
  std::string name = fw::Clip(w.Text(MainTo)), company = fw::Clip(w.Text(MainCompany)),
              dest = fw::Clip(w.Text(MainDestination));
  if (dest.empty()) {
    fw::Message("Can't add a record with blank destination field.", "Dashpost", fw::Icon::Exclamation);
    return;
  }
  FileManager& f = s.ctx->dictionary->File("MVClients");
  if (!f.IsOpen() && f.Open() != 0) {
    fw::Message("Error occurs when insert recepient:" + std::to_string(fw::ErrorCode()) + "=" + fw::ErrorText(),
                "Dashpost", fw::Icon::Exclamation);
    return;
  }
  {
    BookTable t(f);
    FileManager& c = t.File();
    c.Buffer().Clear();
    c.Buffer().Set("PreferredDestination", dest);
    if (t.Ok() && c.SetFrom("MVC:KeyPreferredDestination") == 0) {
      while (c.Next() == 0 && fw::Clip(c.Buffer().Get("PreferredDestination")) == dest) {
        if (fw::Clip(c.Buffer().Get("ClientID")) == name && fw::Clip(c.Buffer().Get("Company")) == company) {
          fw::Message("Record with same attention, company and destination field values already exists\r"
                      "Please change the values and try again.",
                      "Dashpost", fw::Icon::Exclamation);
          return;
        }
      }
    }
  }
  fw::Record& r = f.Buffer();
  r.Clear();
  r.Set("ClientID", name);
  r.Set("Company", company);
  r.Set("PreferredDestination", dest);
  r.Set(dest.find('@') != std::string::npos ? "Email" : "FaxNum", dest);
  if (f.TryInsert() != 0)
    fw::Message("Error occurs when insert recepient:" + std::to_string(fw::ErrorCode()) + "=" + fw::ErrorText(),
                "Dashpost", fw::Icon::Exclamation);
}

void Send(Window& w, MainState& s) {
  MainContext& c = *s.ctx;
  const fw::IniFile& ini = *c.ini;
  std::string charge;
  int32_t date = 0, time = 0;
  if (!CheckSendFields(w, s, &charge, &date, &time)) return;
  SendListSource source;
  if (!BuildRecipients(w, s, &source)) return;
  int recipients = c.dictionary->Queues().g_QsendTo.Records();
  if (recipients >= 2 && ini.FetchYes("Default", "DisplayBroadCastMessage") && !ConfirmBroadCast(&w, recipients)) return;
  // The job the send writes is built first: the confirmation shows (and
  // may change) exactly what is sent; its cancel sends nothing.
  SendJob job = JobOf(w, s, charge, date, time, source.sendToAll);
  if (ini.FetchYes("Default", "DisplayConfirmScreen")) {
    bool confirmed = ConfirmBeforeSend(&w, *c.dictionary, *c.ini, source.recipient, job);
    s.replaceAttention = job.replaceAttention;
    s.attentionName = job.attentionName;
    if (!confirmed) return;
  }

  const bool commandLineFile = !fw::Clip(c.mainAttachment).empty();
  SendResult result = SendFaxJob(*c.dictionary, ini, job, s.prompter, c.writer);
  // A name the writer took from the first target is not the user's.
  s.attentionName = job.attentionName;
  // The command line's file went to the send client, which consumes it.
  if (result.started && commandLineFile) c.mainAttachmentHandedOver = true;
  if (!result.written) return;
  if (!s.resendAttachment.empty()) {
    s.resendAttachment.clear();
    s.resendDisplay.clear();
    SetMainCaption(w, s);
  }
  s.resend = false;
  if (commandLineFile) {
    // The command line's file is sent: the program ends.
    QTimer::singleShot(0, &w, [&w] { w.Close(); });
    return;
  }
  if (s.minimiseOnSend) ClearForNextFax(w, s);
}

void LoadChargeCodes(Window& w, MainState& s) {
  Dictionary& d = *s.ctx->dictionary;
  fw::Queue& q = d.Queues().g_ChargeCodeQ;
  q.Free();
  if (s.ctx->chargeTemporary) {
    w.Hide(MainChargeList);
    return;
  }
  w.Hide(MainChargeCode);
  UserIdentity me = GetUserIdentity(s.ctx->ini->Fetch("Files", "DeliveryCommand"));
  BookTable users(d.File("Charge_user"));
  BookTable links(d.File("Charge_userAccount"));
  BookTable accounts(d.File("Charge_account"));
  if (!users.Ok() || !links.Ok() || !accounts.Ok()) return;
  users.File().Buffer().Clear();
  users.File().Buffer().Set("UserName", fw::Clip(me.userId));
  // A user without a record gets an empty list (no message), and an
  // account that cannot be read is skipped.
  if (users.File().TryFetch("CHRU:KeyUserName") != 0) return;
  int64_t id = users.File().Buffer().GetLong("PK_userID");
  links.File().Buffer().Clear();
  links.File().Buffer().SetLong("FK_userID", id);
  if (links.File().SetFrom("CHRUA:KeyFK_userID") != 0) return;
  while (links.File().Next() == 0 && links.File().Buffer().GetLong("FK_userID") == id) {
    accounts.File().Buffer().Clear();
    accounts.File().Buffer().SetLong("PK_accountID", links.File().Buffer().GetLong("FK_accountID"));
    if (accounts.File().TryFetch("CHRA:KeyPK_accountID") != 0) continue;
    q.Buffer().Clear();
    q.Buffer().Set("Description", accounts.File().Buffer().Get("AccountDescription"));
    q.Buffer().Set("Code", accounts.File().Buffer().Get("AccountCode"));
    q.Add();
  }
  q.Sort({"Description"});
}

// The browse of the current book, opened on a tab (1 Attention, 2 Company,
// 3 Destination) positioned on the current recipient and titled with the
// book's name; the record chosen there becomes the recipient.
void PickRecipient(Window& w, MainState& s, int tab) {
  MainContext& c = *s.ctx;
  FindClientStart start;
  start.tab = tab;
  start.clientId = fw::Clip(w.Text(MainTo));
  start.company = fw::Clip(w.Text(MainCompany));
  start.destination = fw::Clip(w.Text(MainDestination));
  fw::Queue& books = c.dictionary->Queues().g_QaddressBooks;
  if (c.currentBook >= 1 && c.currentBook <= books.Records())
    start.bookName = fw::Clip(books.Entry(c.currentBook).Get("Name"));
  std::optional<fw::Record> chosen = FindClient(&w, *c.dictionary, *c.ini, start);
  if (!chosen) return;
  TakeRecord(w, s, *chosen);
  UpdateSendButton(w, s);
}

// Upload List: the list's name asked, the recipients of the window sent
// under it.
void AskAndUploadList(Window& w, MainState& s) {
  std::string name;
  if (!EnterValue2(&w, "UploadList", &name) || fw::Clip(name).empty()) return;
  SendListSource src;
  src.sendToAll = w.IsChecked(MainSendToAll);
  src.groupSend = s.options.groupSend;
  BuildSendToList(*s.ctx->dictionary, src);
  WindowPrompter p;
  SendResult r = UploadList(*s.ctx->dictionary, *s.ctx->ini, fw::Clip(name), p);
  // Reported only when the command was started.
  if (r.started) fw::Message("Uploading list succeeded!", "Dashpost", fw::Icon::Information);
}

void ViewLog(Window& w, MainState& s) {
  // Opening the send log clears the resend flag; a Re-Send in it sets it
  // again.
  s.resend = false;
  SendJob job;
  ResendFields fields;
  if (ViewSendLog(&w, *s.ctx->dictionary, *s.ctx->ini, job, &fields)) Refill(w, s, job, fields.recipient);
}
}  // namespace mvn::client::mainwin
