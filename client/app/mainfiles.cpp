// The main send window's file work: an AutoText file into the message,
// local and remote attachments, the e-mail address book, the exports and
// the import.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "client/addressbook/exchange.h"
#include "client/addressbook/procedures.h"
#include "client/addressbook/settings.h"
#include "client/setup/procedures.h"
#include "framework/core/services.h"
#include "platform/kernel/regularfile.h"
#include "client/app/mainwindow_private.h"

namespace mvn::client::mainwin {

namespace {

// Writes text to path through a temporary file beside it and a rename, so
// a failure never leaves half a file in place. The failure in *why.
bool WriteWhole(const std::string& path, const std::string& text, std::string* why) {
  std::string temp = path + ".tmp-dashpost";
  std::remove(temp.c_str());  // a leftover of an earlier failure
  FILE* f = std::fopen(temp.c_str(), "wbx");
  if (!f) {
    *why = "cannot create " + temp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    *why = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

std::string Csv(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The save dialog of the CSV exports; false when no file was named.
bool NameCsvFileToSave(std::string* path) {
  return fw::Services().FileDialog(CsvSaveRequest(), path) && !fw::Clip(*path).empty();
}
}  // namespace

// The message text from an AutoText file chosen in a popup; a file that
// cannot be opened is greyed.
void InsertAutoText(Window& w, MainState& s) {
  fw::Queue& q = s.ctx->dictionary->Queues().g_QautoText;
  LoadAutoTextList(*s.ctx->ini, q);
  if (q.Records() == 0) {
    fw::Message("No AutoText file is set up. Please add one with Setup, AutoText Setup.", "Dashpost",
                fw::Icon::Exclamation);
    return;
  }
  auto open = [](const std::string& path) {
    return mvn::kernel::OpenRegularFileForReading(path.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE);
  };
  std::vector<fw::PopupItem> items;
  for (int i = 1; i <= q.Records(); ++i) {
    HANDLE h = open(fw::Clip(q.Entry(i).Get("fullPathName")));
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    items.push_back(fw::PopupItem::Text(fw::Clip(q.Entry(i).Get("Name")), h == INVALID_HANDLE_VALUE));
  }
  int chosen = fw::Popup(items);
  if (chosen < 1 || chosen > q.Records()) return;
  std::string path = fw::Clip(q.Entry(chosen).Get("fullPathName"));
  HANDLE h = open(path);
  if (h == INVALID_HANDLE_VALUE) {
    fw::Message("The AutoText file " + path + " cannot be opened.", "Dashpost", fw::Icon::Exclamation);
    return;
  }
  // Blocks of 8,192 bytes, each without its trailing blanks; reading stops
  // once the text is past the message's limit, which then cuts it.
  std::string text;
  char block[8192];
  DWORD got = 0;
  bool ok = true;
  while (text.size() <= kMessageLimit) {
    if (!ReadFile(h, block, sizeof block, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    text += fw::Clip(std::string_view(block, got));
  }
  CloseHandle(h);
  if (!ok) {
    fw::Message("The AutoText file " + path + " could not be read.", "Dashpost", fw::Icon::Exclamation);
    return;
  }
  w.SetText(MainMessage, text);
  UpdateSendButton(w, s);
}

void AddLocalFile(Window& w, MainState& s) {
  fw::FileDialogRequest r;
  r.title = "Please select a file to attach";
  r.filters = "*.*";
  r.directory = fw::Clip(s.ctx->ini->Fetch("Default", "AttachPath"));
  std::string path;
  if (!fw::Services().FileDialog(r, &path) || path.empty()) return;
  if (path.size() > 150) {
    fw::Message("The file name is longer than 150 characters: " + path, "Dashpost", fw::Icon::Exclamation);
    return;
  }
  fw::Queue& q = s.ctx->dictionary->Queues().g_QattachOtherFiles;
  q.Buffer().Clear();
  q.Buffer().SetLong("Mark", 1);
  q.Buffer().Set("FilePathName", path);
  q.Add();
  s.ctx->ini->Update("Default", "AttachPath", std::filesystem::path(path).parent_path().string());
  w.Display(MainLocalFiles);
  UpdateSendButton(w, s);
}

void DeleteLocalFiles(Window& w, MainState& s) {
  fw::Queue& q = s.ctx->dictionary->Queues().g_QattachOtherFiles;
  for (int i = q.Records(); i >= 1; --i) {
    q.Get(i);
    if (q.Buffer().GetLong("Mark")) q.Delete();
  }
  w.Display(MainLocalFiles);
  UpdateSendButton(w, s);
}

// Marked image files leave the queue and the image-file INI file.
void DisconnectRemoteFiles(Window& w, MainState& s) {
  fw::Queue& q = s.ctx->dictionary->Queues().g_QimageFiles;
  fw::IniFile images(fw::Clip(s.ctx->ini->Fetch("Files", "ImageFiles")));
  for (int i = q.Records(); i >= 1; --i) {
    q.Get(i);
    if (!q.Buffer().GetLong("Mark")) continue;
    if (!images.FileName().empty()) images.DeleteKey("ImageFiles", fw::Clip(q.Buffer().Get("Name")));
    q.Delete();
  }
  w.Display(MainRemoteFiles);
  UpdateSendButton(w, s);
}

void DeleteRemoteFiles(Window& w, MainState& s) {
  WindowPrompter p;
  // The writer removes the entries only once the request was handed to the
  // command.
  WriteRemoteDeletion(*s.ctx->dictionary, *s.ctx->ini, p);
  w.Display(MainRemoteFiles);
  UpdateSendButton(w, s);
}

void UpdateEmailAddressBook(Window&, MainState& s) {
  std::string target = fw::Clip(s.ctx->ini->Fetch("Files", "EmailAddressBookLocation"));
  if (target.empty()) {
    fw::Message("EmailAddressBookLocation not set in configuration file Please contact your administrator.",
                "Dashpost", fw::Icon::Exclamation);
    return;
  }
  // One record per address: the display name and the address, each
  // blank-padded to its width, a NUL and a blank.
  constexpr size_t kDisplayNameBytes = 31;
  constexpr size_t kEmailBytes = 49;
  BookTable t(s.ctx->dictionary->File("MVClients"));
  std::string out;
  std::vector<std::string> skipped;
  if (t.Ok() && t.File().Set() == 0) {
    while (t.File().Next() == 0) {
      std::string email = fw::Clip(t.File().Buffer().Get("Email"));
      if (email.empty()) continue;
      if (email.size() > kEmailBytes) {
        skipped.push_back(email);
        continue;
      }
      out += PadField(fw::CutUtf8(t.File().Buffer().Get("DisplayName"), kDisplayNameBytes), kDisplayNameBytes);
      out += PadField(email, kEmailBytes);
      out += '\0';
      out += ' ';
    }
  }
  std::string why;
  if (!WriteWhole(target, out, &why)) {
    fw::Message("The e-mail address book was not updated: " + why, "Dashpost", fw::Icon::Exclamation);
    return;
  }
  if (!skipped.empty()) {
    std::string list;
    for (const std::string& e : skipped) list += "|" + e;
    fw::Message(
        "These addresses are longer than " + std::to_string(kEmailBytes) + " characters and were left out:" + list,
        "Dashpost", fw::Icon::Exclamation);
  }
  fw::Message("Update email address book succeeded!", "Dashpost", fw::Icon::Information);
}

void ExportGroups(Window& w, MainState& s) {
  Dictionary& d = *s.ctx->dictionary;
  bool all = w.IsChecked(MainSendToAll);
  fw::Queue& groups = d.Queues().g_Qgroups;
  // Without Send to all only the marked groups go: with none marked the
  // file would hold its header alone.
  bool marked = all;
  for (int i = 1; !marked && i <= groups.Records(); ++i) marked = groups.Entry(i).GetLong("Mark") != 0;
  if (!marked) {
    fw::Message("No group is marked. Please mark the groups to export.", "Dashpost", fw::Icon::Exclamation);
    return;
  }
  std::string path;
  if (!NameCsvFileToSave(&path)) return;
  if (!EndsCsv(path)) path += ".CSV";
  std::string out = "List,To,Company,Destination\r\n";
  BookTable members(d.File("MVGroupClient"));
  BookTable clients(d.File("MVClients"));
  for (int i = 1; members.Ok() && clients.Ok() && i <= groups.Records(); ++i) {
    if (!all && !groups.Entry(i).GetLong("Mark")) continue;
    std::string group = fw::Clip(groups.Entry(i).Get("GroupID"));
    FileManager& m = members.File();
    m.Buffer().Clear();
    m.Buffer().Set("GroupID", group);
    if (m.SetFrom("MVGC:KeyGroupID") != 0) continue;
    while (m.Next() == 0 && fw::Clip(m.Buffer().Get("GroupID")) == group) {
      FileManager& c = clients.File();
      c.Buffer().Clear();
      c.Buffer().SetLong("PK_MVClientID", m.Buffer().GetLong("FK_MVClientID"));
      if (c.Fetch("MVC:KeyPK_MVClientID") != 0) continue;
      out += Csv(group) + "," + Csv(fw::Clip(c.Buffer().Get("ClientID"))) + "," +
             Csv(fw::Clip(c.Buffer().Get("Company"))) + "," + Csv(c.Buffer().Get("PreferredDestination")) + "\r\n";
    }
  }
  std::string why;
  if (!WriteWhole(path, out, &why)) {
    fw::Message("The groups were not exported: " + why, "Dashpost", fw::Icon::Exclamation);
    return;
  }
  fw::Message("Export finished.", "Dashpost", fw::Icon::Information);
}

// The command a setup window opens a text or RTF file with ([Default]
// TextEditor, else xdg-open; the path is added as one argument).
std::string Editor(const fw::IniFile& ini) {
  std::string editor = ini.Fetch("Default", "TextEditor");
  return editor.empty() ? "xdg-open" : editor;
}

// The export: the target named in a save dialog, the book written into it,
// the outcome told.
void Export(MainContext& c) {
  std::string path;
  if (!NameCsvFileToSave(&path)) return;
  c.dictionary->File("MVCB").SetName(path);
  ExchangeResult result = ExportKDFToTxt(*c.dictionary);
  fw::Message(result.text, "Export",
              result.status == ExchangeResult::Finished ? fw::Icon::Information : fw::Icon::Exclamation);
}

// The import: the file chosen in an open dialog, its columns mapped in the
// options window, then the run; the send window's group list is reloaded.
// "Include first line" is kept while the client runs.
void Import(Window& w, MainContext& c) {
  static bool include1stLine = false;
  fw::FileDialogRequest r;
  r.mode = fw::FileDialogMode::Open;
  r.title = "Please select a csv file to import from";
  r.filters = "CSV File|*.csv;*.txt";
  std::string path;
  if (!fw::Services().FileDialog(r, &path) || fw::Clip(path).empty()) return;
  ImportSession session;
  session.fileName = path;
  session.include1stLine = include1stLine;
  ImportTxtToKDF2option(&w, *c.dictionary, session);
  include1stLine = session.include1stLine;
  if (!session.start) return;
  ExchangeResult result = ImportTxtToKDF2(*c.dictionary, session, [&w, &c] {
    LoadGroupList(*c.dictionary);
    w.Display(MainGroups);
  });
  fw::Message(result.text, "Import",
              result.status == ExchangeResult::Finished ? fw::Icon::Information : fw::Icon::Exclamation);
}
}  // namespace mvn::client::mainwin
