// The Cover Page Setup window (see procedures.h).
#include <QTabWidget>

#include "client/addressbook/procedures.h"
#include "client/addressbook/settings.h"
#include "client/addressbook/windows_private.h"
#include "client/ui/windowhooks.h"
#include "framework/core/services.h"
#include "framework/core/strings.h"
#include "framework/gui/browse.h"
#include "framework/gui/jpeg.h"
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
// CoverPageSetup

void CoverPageSetup(Window*, Dictionary& dict, const framework::IniFile& ini, const std::string& editor) {
  framework::Queue& q = dict.Queues().g_QcoverPages;
  Window w("CoverPageSetup", "Cover Page Setup", QRect(0, 0, 325, 203));
  WireWindowHooks(w, "CoverPageSetup", false);
  int sheet = w.AddSheet("?Sheet1", QRect(5, 5, 220, 170));
  int tabs[3] = {w.AddTab(sheet, "?Tab1", "Address Details"), w.AddTab(sheet, "?Tab2", "Body Text Details"),
                 w.AddTab(sheet, "?Tab3", "Signature Details")};
  const std::vector<std::string> lineEntries(kLinesEntries, kLinesEntries + 4);
  const char* prefix[3] = {"m_Head", "m_Body", "m_Signature"};
  const char* lineNames[3] = {"?List2", "?List2:2", "?List2:3"};
  const char* imageNames[3] = {"?Image1", "?Image1:3", "?Image1:2"};
  int margins[3][4];
  int lines[3];
  int headFile = 0, signatureFile = 0;
  const char* sides[4] = {"Left", "Right", "Top", "Bottom"};
  for (int t = 0; t < 3; ++t) {
    if (t == 0) {
      w.AddPrompt("?m_headFileName:Prompt", "Address RTF file name:", QRect(5, 5, 120, 10), tabs[t]);
      headFile = w.AddEntry("?m_headFileName", QRect(5, 16, 165, 11), static_cast<int>(kMaxSettingsPath), tabs[t]);
    } else if (t == 2) {
      w.AddPrompt("?m_signatureFileName:Prompt", "Signature RTF file name:", QRect(5, 5, 120, 10), tabs[t]);
      signatureFile =
          w.AddEntry("?m_signatureFileName", QRect(5, 16, 165, 11), static_cast<int>(kMaxSettingsPath), tabs[t]);
    }
    w.AddPrompt(std::string("?Margins:") + std::to_string(t), "Margins (inches)", QRect(5, 33, 80, 10), tabs[t]);
    for (int s = 0; s < 4; ++s) {
      w.AddPrompt(std::string("?") + prefix[t] + sides[s] + ":Prompt", std::string(sides[s]) + ":",
                  QRect(5, 45 + s * 14, 30, 10), tabs[t]);
      margins[t][s] = w.AddEntry(std::string("?") + prefix[t] + sides[s], QRect(37, 45 + s * 14, 40, 11),
                                 static_cast<int>(kMarginBytes), tabs[t]);
    }
    w.AddPrompt(std::string("?Lines:") + std::to_string(t), "Horizontal lines", QRect(90, 45, 75, 10), tabs[t]);
    lines[t] = w.AddDropList(lineNames[t], QRect(90, 56, 75, 11), lineEntries, tabs[t]);
    auto* image = new framework::ImageControl();
    w.Add(framework::ControlType::Image, imageNames[t], image, QRect(90, 75, 75, 60), tabs[t]);
    std::string logo = Clip(ini.Fetch("Default", "Logo"));
    if (!logo.empty()) image->SetFile(logo);
  }
  w.AddPrompt("?List1:Prompt", "Cover page list:", QRect(230, 5, 90, 10));
  int list = w.AddList("?List1", QRect(230, 16, 90, 140), &q, {{"Name", "Name", 80}});
  int view = w.AddButton("?Button_ViewEdit", "View/Edit", QRect(5, 182, 45, 14));
  int choose = w.AddButton("?Button_selectFile", "...", QRect(55, 182, 20, 14));
  int update = w.AddButton("?Button_update", "Update", QRect(80, 182, 45, 14));
  int del = w.AddButton("?Button_Delete", "Delete", QRect(130, 182, 45, 14));
  int close = w.AddButton("?Close", "Close", QRect(275, 182, 45, 14));

  CoverPageValues shown;
  auto load = [&](int k) {
    shown = CoverPageValues();
    if (k > 0 && k <= q.Records()) shown = LoadCoverPage(ini, q.Entry(k).Clipped("Name"));
    CoverBlock* blocks[3] = {&shown.head, &shown.body, &shown.signature};
    w.SetText(headFile, shown.headFileName);
    w.SetText(signatureFile, shown.signatureFileName);
    for (int t = 0; t < 3; ++t) {
      for (int s = 0; s < 4; ++s) w.SetText(margins[t][s], blocks[t]->margins[static_cast<size_t>(s)]);
      if (k > 0) w.SetChoice(lines[t], blocks[t]->lines);
    }
  };
  auto currentTab = [&] {
    auto* tabsWidget = qobject_cast<QTabWidget*>(w.ControlWidget(sheet));
    return tabsWidget ? tabsWidget->currentIndex() : 0;
  };
  auto tabShown = [&] {
    bool body = currentTab() == 1;
    w.Hide(view, body);
    w.Hide(choose, body);
  };
  QObject::connect(&w, &Window::accepted, &w, [&](int field) {
    std::string m;
    if (field == list) {
      load(w.Choice(list));
    } else if (field == sheet) {
      tabShown();
    } else if (field == view) {
      RunEditor(w, editor, w.Text(currentTab() == 2 ? signatureFile : headFile));
    } else if (field == choose) {
      framework::FileDialogRequest request;
      request.title = "Please select a file for the cover page";
      request.filters = "*.*|*.*";
      std::string chosen;
      if (framework::Services().FileDialog(request, &chosen)) {
        m = CheckSettingsPath(chosen);
        if (m.empty()) w.SetText(currentTab() == 2 ? signatureFile : headFile, chosen);
      }
    } else if (field == update) {
      int k = w.Choice(list);
      if (k < 1 || k > q.Records()) {
        m = "Please select a cover page before updating it.";
      } else {
        CoverPageValues v = shown;
        CoverBlock* blocks[3] = {&v.head, &v.body, &v.signature};
        v.headFileName = w.Text(headFile);
        v.signatureFileName = w.Text(signatureFile);
        for (int t = 0; t < 3; ++t) {
          for (int s = 0; s < 4; ++s) blocks[t]->margins[static_cast<size_t>(s)] = Clip(w.Text(margins[t][s]));
          blocks[t]->lines = w.Choice(lines[t]);
        }
        m = UpdateCoverPage(ini, q.Entry(k).Clipped("Name"), v);
        if (m.empty()) shown = v;
      }
    } else if (field == del) {
      int current = 0;
      m = DeleteCoverPage(ini, q, w.Choice(list), &current);
      if (m.empty()) {
        w.List(list)->Reload();
        w.SetChoice(list, current);
        load(current);
      }
    } else if (field == close) {
      w.Close();
    }
    if (!m.empty()) Message(m, "Cover Page Setup");
  });
  QObject::connect(&w, &Window::windowEvent, &w, [&](int event, int field) {
    if (event == framework::EventNewSelection && field == sheet) tabShown();
    // The fields show the highlighted page: whatever highlights a row (a
    // click, the arrow keys, a typed letter) loads it, so Update writes
    // into the page whose settings are shown.
    if (event == framework::EventNewSelection && field == list && w.Choice(list) > 0) load(w.Choice(list));
    if (event != framework::EventOpenWindow) return;
    LanguageWindowOpened(&w, "CoverPageSetup", nullptr);
    w.List(list)->Reload();
    load(0);
  });
  w.Run();
}

}  // namespace mvn::client
