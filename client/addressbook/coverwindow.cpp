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

namespace {

const char* const kCoverSides[4] = {"Left", "Right", "Top", "Bottom"};

// The Cover Page Setup window: three tabs (address, body text, signature)
// with the margins, the horizontal lines and the logo of each block, the
// address and signature RTF file names, and the list of cover pages.
class CoverPageSetupWindow {
 public:
  CoverPageSetupWindow(Dictionary& dict, const framework::IniFile& ini, const std::string& editor)
      : m_q(dict.Queues().g_QcoverPages),
        m_ini(ini),
        m_editor(editor),
        m_w("CoverPageSetup", "Cover Page Setup", QRect(0, 0, 325, 203)) {
    WireWindowHooks(m_w, "CoverPageSetup", false);
    AddTabs();
    AddListAndButtons();
    QObject::connect(&m_w, &Window::accepted, &m_w, [this](int field) { Accepted(field); });
    QObject::connect(&m_w, &Window::windowEvent, &m_w, [this](int event, int field) { Event(event, field); });
  }

  void Run() { m_w.Run(); }

 private:
  void AddTabs() {
    m_sheet = m_w.AddSheet("?Sheet1", QRect(5, 5, 220, 170));
    m_tabs[0] = m_w.AddTab(m_sheet, "?Tab1", "Address Details");
    m_tabs[1] = m_w.AddTab(m_sheet, "?Tab2", "Body Text Details");
    m_tabs[2] = m_w.AddTab(m_sheet, "?Tab3", "Signature Details");
    for (int t = 0; t < 3; ++t) AddTabFields(t);
  }

  // One tab's fields: the RTF file name (address and signature only), the
  // four margins, the lines list and the logo.
  void AddTabFields(int t) {
    static const std::vector<std::string> lineEntries(kLinesEntries, kLinesEntries + 4);
    const char* prefix[3] = {"m_Head", "m_Body", "m_Signature"};
    const char* lineNames[3] = {"?List2", "?List2:2", "?List2:3"};
    const char* imageNames[3] = {"?Image1", "?Image1:3", "?Image1:2"};
    int tab = m_tabs[t];
    if (t == 0) {
      m_w.AddPrompt("?m_headFileName:Prompt", "Address RTF file name:", QRect(5, 5, 120, 10), tab);
      m_headFile = m_w.AddEntry("?m_headFileName", QRect(5, 16, 165, 11), static_cast<int>(kMaxSettingsPath), tab);
    } else if (t == 2) {
      m_w.AddPrompt("?m_signatureFileName:Prompt", "Signature RTF file name:", QRect(5, 5, 120, 10), tab);
      m_signatureFile =
          m_w.AddEntry("?m_signatureFileName", QRect(5, 16, 165, 11), static_cast<int>(kMaxSettingsPath), tab);
    }
    m_w.AddPrompt(std::string("?Margins:") + std::to_string(t), "Margins (inches)", QRect(5, 33, 80, 10), tab);
    for (int s = 0; s < 4; ++s) {
      m_w.AddPrompt(std::string("?") + prefix[t] + kCoverSides[s] + ":Prompt", std::string(kCoverSides[s]) + ":",
                    QRect(5, 45 + s * 14, 30, 10), tab);
      m_margins[t][s] = m_w.AddEntry(std::string("?") + prefix[t] + kCoverSides[s], QRect(37, 45 + s * 14, 40, 11),
                                     static_cast<int>(kMarginBytes), tab);
    }
    m_w.AddPrompt(std::string("?Lines:") + std::to_string(t), "Horizontal lines", QRect(90, 45, 75, 10), tab);
    m_lines[t] = m_w.AddDropList(lineNames[t], QRect(90, 56, 75, 11), lineEntries, tab);
    auto* image = new framework::ImageControl();
    m_w.Add(framework::ControlType::Image, imageNames[t], image, QRect(90, 75, 75, 60), tab);
    std::string logo = Clip(m_ini.Fetch("Default", "Logo"));
    if (!logo.empty()) image->SetFile(logo);
  }

  void AddListAndButtons() {
    m_w.AddPrompt("?List1:Prompt", "Cover page list:", QRect(230, 5, 90, 10));
    m_list = m_w.AddList("?List1", QRect(230, 16, 90, 140), &m_q, {{"Name", "Name", 80}});
    m_view = m_w.AddButton("?Button_ViewEdit", "View/Edit", QRect(5, 182, 45, 14));
    m_choose = m_w.AddButton("?Button_selectFile", "...", QRect(55, 182, 20, 14));
    m_update = m_w.AddButton("?Button_update", "Update", QRect(80, 182, 45, 14));
    m_delete = m_w.AddButton("?Button_Delete", "Delete", QRect(130, 182, 45, 14));
    m_close = m_w.AddButton("?Close", "Close", QRect(275, 182, 45, 14));
  }

  // Shows the settings of the k-th listed page (none for 0: empty fields).
  void Load(int k) {
    m_shown = CoverPageValues();
    if (k > 0 && k <= m_q.Records()) m_shown = LoadCoverPage(m_ini, m_q.Entry(k).Clipped("Name"));
    CoverBlock* blocks[3] = {&m_shown.head, &m_shown.body, &m_shown.signature};
    m_w.SetText(m_headFile, m_shown.headFileName);
    m_w.SetText(m_signatureFile, m_shown.signatureFileName);
    for (int t = 0; t < 3; ++t) {
      for (int s = 0; s < 4; ++s) m_w.SetText(m_margins[t][s], blocks[t]->margins[static_cast<size_t>(s)]);
      if (k > 0) m_w.SetChoice(m_lines[t], blocks[t]->lines);
    }
  }

  int CurrentTab() {
    auto* tabsWidget = qobject_cast<QTabWidget*>(m_w.ControlWidget(m_sheet));
    return tabsWidget ? tabsWidget->currentIndex() : 0;
  }

  // The body text has no file of its own: its tab hides View/Edit and "...".
  void ShowTabButtons() {
    bool body = CurrentTab() == 1;
    m_w.Hide(m_view, body);
    m_w.Hide(m_choose, body);
  }

  // The file name field of the tab shown (the address one on the body tab).
  int FileField() { return CurrentTab() == 2 ? m_signatureFile : m_headFile; }

  std::string ChooseFile() {
    framework::FileDialogRequest request;
    request.title = "Please select a file for the cover page";
    request.filters = "*.*|*.*";
    std::string chosen;
    if (!framework::Services().FileDialog(request, &chosen)) return "";
    std::string m = CheckSettingsPath(chosen);
    if (m.empty()) m_w.SetText(FileField(), chosen);
    return m;
  }

  // Writes the fields into the highlighted page; they are what is shown
  // from then on.
  std::string UpdateHighlighted() {
    int k = m_w.Choice(m_list);
    if (k < 1 || k > m_q.Records()) return "Please select a cover page before updating it.";
    CoverPageValues v = m_shown;
    CoverBlock* blocks[3] = {&v.head, &v.body, &v.signature};
    v.headFileName = m_w.Text(m_headFile);
    v.signatureFileName = m_w.Text(m_signatureFile);
    for (int t = 0; t < 3; ++t) {
      for (int s = 0; s < 4; ++s) blocks[t]->margins[static_cast<size_t>(s)] = Clip(m_w.Text(m_margins[t][s]));
      blocks[t]->lines = m_w.Choice(m_lines[t]);
    }
    std::string m = UpdateCoverPage(m_ini, m_q.Entry(k).Clipped("Name"), v);
    if (m.empty()) m_shown = v;
    return m;
  }

  std::string DeleteHighlighted() {
    int current = 0;
    std::string m = DeleteCoverPage(m_ini, m_q, m_w.Choice(m_list), &current);
    if (m.empty()) {
      m_w.List(m_list)->Reload();
      m_w.SetChoice(m_list, current);
      Load(current);
    }
    return m;
  }

  void Accepted(int field) {
    std::string m;
    if (field == m_list) {
      Load(m_w.Choice(m_list));
    } else if (field == m_sheet) {
      ShowTabButtons();
    } else if (field == m_view) {
      RunEditor(m_w, m_editor, m_w.Text(FileField()));
    } else if (field == m_choose) {
      m = ChooseFile();
    } else if (field == m_update) {
      m = UpdateHighlighted();
    } else if (field == m_delete) {
      m = DeleteHighlighted();
    } else if (field == m_close) {
      m_w.Close();
    }
    if (!m.empty()) Message(m, "Cover Page Setup");
  }

  void Event(int event, int field) {
    if (event == framework::EventNewSelection && field == m_sheet) ShowTabButtons();
    // The fields show the highlighted page: whatever highlights a row (a
    // click, the arrow keys, a typed letter) loads it, so Update writes
    // into the page whose settings are shown.
    if (event == framework::EventNewSelection && field == m_list && m_w.Choice(m_list) > 0) Load(m_w.Choice(m_list));
    if (event != framework::EventOpenWindow) return;
    LanguageWindowOpened(&m_w, "CoverPageSetup", nullptr);
    m_w.List(m_list)->Reload();
    Load(0);
  }

  framework::Queue& m_q;
  const framework::IniFile& m_ini;
  const std::string& m_editor;
  Window m_w;
  int m_sheet = 0;
  int m_tabs[3] = {};
  int m_margins[3][4] = {};
  int m_lines[3] = {};
  int m_headFile = 0, m_signatureFile = 0;
  int m_list = 0, m_view = 0, m_choose = 0, m_update = 0, m_delete = 0, m_close = 0;
  CoverPageValues m_shown;
};

}  // namespace

void CoverPageSetup(Window*, Dictionary& dict, const framework::IniFile& ini, const std::string& editor) {
  CoverPageSetupWindow window(dict, ini, editor);
  window.Run();
}

}  // namespace mvn::client
