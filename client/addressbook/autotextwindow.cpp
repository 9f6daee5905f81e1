// The AutoText Setup window (see procedures.h).
#include "client/addressbook/procedures.h"
#include "client/addressbook/settings.h"
#include "client/addressbook/windows_private.h"
#include "client/ui/windowhooks.h"
#include "framework/core/services.h"
#include "framework/core/strings.h"
#include "framework/gui/browse.h"
#include "helptips/hooks/hooks.h"

namespace mvn::client {

using framework::Browse;
using framework::Clip;
using framework::Column;
using framework::FormMode;
using framework::Message;
using framework::UpdateForm;
using framework::Upper;
using framework::Window;
using namespace bookwin;

// ---------------------------------------------------------------------------
// AutoTextSetup

void AutoTextSetup(Window*, Dictionary& dict, framework::IniFile& ini, const std::string& editor) {
  framework::Queue& q = dict.Queues().g_QautoText;
  Window w("AutoTextSetup", "AutoText Setup", QRect(0, 0, 277, 172));
  WireWindowHooks(w, "AutoTextSetup", false);
  w.AddPrompt("?List1:Prompt", "Available AutoText Files", QRect(5, 5, 120, 10));
  int list = w.AddList("?List1", QRect(5, 16, 130, 120), &q, {{"Name", "Name", 120}});
  w.AddPrompt("?g_QautoText:Name:Prompt", "Selected autotext file:", QRect(140, 16, 130, 10));
  int name = w.AddEntry("?g_QautoText:Name", QRect(140, 27, 130, 11), static_cast<int>(kMaxAutoTextName));
  w.AddPrompt("?g_QautoText:fullPathName:Prompt", "Path name of selected autotext file:", QRect(140, 42, 130, 10));
  int path = w.AddEntry("?g_QautoText:fullPathName", QRect(140, 53, 112, 11), static_cast<int>(kMaxSettingsPath));
  int find = w.AddButton("?Button_find", "...", QRect(255, 53, 15, 11));
  int edit = w.AddButton("?Button_edit", "View/Edit/Create file", QRect(140, 70, 90, 14));
  int del = w.AddButton("?Button_delete", "&Delete", QRect(5, 150, 45, 14));
  int close = w.AddButton("?Close", "Close", QRect(225, 150, 45, 14));
  int add = w.AddButton("?Button_add", "&Add", QRect(125, 150, 45, 14));
  int update = w.AddButton("?Button_update", "&Update", QRect(175, 150, 45, 14));
  // The fields show the highlighted entry: whatever highlights a row (a
  // click, the arrow keys, a typed letter) shows it, so Update and Delete
  // act on what is shown.
  auto fill = [&](int k) {
    if (k > 0 && q.Get(k) == 0) {
      w.SetText(name, q.Buffer().Clipped("Name"));
      w.SetText(path, q.Buffer().Clipped("fullPathName"));
    } else {
      w.SetText(name, "");
      w.SetText(path, "");
    }
  };
  auto show = [&](int k) {
    w.List(list)->Reload();
    if (k > 0 && k <= q.Records()) w.SetChoice(list, k);
    fill(k);
  };
  QObject::connect(&w, &Window::accepted, &w, [&](int field) {
    int current = 0;
    std::string m;
    if (field == list) {
      fill(w.Choice(list));
    } else if (field == find) {
      framework::FileDialogRequest request;
      request.title = "Please select a text file for this Autotext";
      request.filters = "*.*|*.*";
      std::string chosen;
      if (framework::Services().FileDialog(request, &chosen)) {
        m = CheckSettingsPath(chosen);
        if (m.empty()) w.SetText(path, chosen);
      }
    } else if (field == edit) {
      RunEditor(w, editor, w.Text(path));
    } else if (field == add) {
      m = AutoTextAdd(ini, q, w.Text(name), w.Text(path), &current);
      if (m.empty()) show(current);
    } else if (field == update) {
      int k = w.Choice(list);
      m = AutoTextUpdate(ini, q, k, w.Text(name), w.Text(path));
      if (m.empty()) show(k);
    } else if (field == del) {
      m = AutoTextDelete(ini, q, w.Choice(list), &current);
      if (m.empty()) show(current);
    } else if (field == close) {
      w.Close();
    }
    if (!m.empty()) Message(m, "AutoText Setup");
  });
  QObject::connect(&w, &Window::windowEvent, &w, [&](int event, int field) {
    if (event == framework::EventNewSelection && field == list && w.Choice(list) > 0) fill(w.Choice(list));
    if (event != framework::EventOpenWindow) return;
    LoadAutoTextList(ini, q);
    show(0);
  });
  w.Run();
}

}  // namespace mvn::client
