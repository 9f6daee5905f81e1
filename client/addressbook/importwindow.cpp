// The window that matches an imported file's columns to the address fields (see procedures.h).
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
// ImportTxtToKDF2option

namespace {

// What the options window lists: the address fields, and the file's
// columns with what each is mapped to (a queue refilled from columns).
struct ImportLists {
  ImportLists(Dictionary& dict, const std::string& fileName)
      : fields(framework::MakeLayout("QIF", {framework::CStringField("Name", 50)})),
        columnsQ(
            framework::MakeLayout("QIC", {framework::CStringField("Name", 50), framework::CStringField("Map", 50)})) {
    for (const std::string& f : ImportFieldList()) {
      fields.Buffer().Clear();
      fields.Buffer().Set("Name", f);
      fields.Add();
    }
    columns.ReadTitles(dict, fileName);
    FillColumns();
  }

  void FillColumns() {
    columnsQ.Free();
    for (const auto& row : columns.Rows()) {
      columnsQ.Buffer().Clear();
      columnsQ.Buffer().Set("Name", row.title);
      columnsQ.Buffer().Set("Map", row.mapping);
      columnsQ.Add();
    }
  }

  framework::Queue fields;
  framework::Queue columnsQ;
  ImportColumns columns;
};

// The import options window: the file, the mapping of its columns to the
// address fields (buttons or drags), the group to add to and the first
// line. Start import leaves the choices in the session.
class ImportOptionsWindow {
 public:
  ImportOptionsWindow(Dictionary& dict, ImportSession& session, ImportLists& lists)
      : m_gq(dict.Queues()),
        m_session(session),
        m_lists(lists),
        m_w("ImportTxtToKDF2option", "Import From CSV to KDF Options", QRect(0, 0, 345, 230)) {
    WireWindowHooks(m_w, "ImportTxtToKDF2option", false);
    AddControls();
    QObject::connect(&m_w, &Window::accepted, &m_w, [this](int field) { Accepted(field); });
    QObject::connect(&m_w, &Window::windowEvent, &m_w, [this](int event, int target) { Event(event, target); });
  }

  void Run() { m_w.Run(); }

 private:
  void AddControls() {
    m_w.AddPrompt("?Prompt:file", "Import from csv file:", QRect(5, 5, 80, 10));
    m_file = m_w.AddEntry("?g_MVClientsBFullPathName2", QRect(88, 5, 225, 11), static_cast<int>(kMaxSettingsPath));
    m_browseFile = m_w.AddButton("?Button5", "...", QRect(317, 5, 20, 11));
    m_w.AddPrompt("?Prompt:mapping", "Fields mapping", QRect(5, 22, 70, 10));
    m_groupButton = m_w.AddButton("?Button_group", "&Group >>", QRect(5, 34, 70, 14));
    m_groupsList = m_w.AddList("?List_groups", QRect(5, 52, 70, 110), &m_gq.g_Qgroups, {{"Group", "GroupID", 65}});
    m_addToGroup = m_w.AddCheck("?m_bAddToGroup", "Add to group", QRect(5, 166, 70, 10));
    m_kdf = m_w.AddList("?List_kdf", QRect(80, 34, 95, 150), &m_lists.fields, {{" Name", "Name", 85}});
    m_csv = m_w.AddList("?List_csv", QRect(235, 34, 105, 150), &m_lists.columnsQ,
                        {{"Name", "Name", 45}, {" Map", "Map", 50}});
    m_mapButton = m_w.AddButton("?Button_Add", ">> &Map >>", QRect(178, 70, 54, 14));
    m_unmapButton = m_w.AddButton("?Button_remove", "<< M&ap <<", QRect(178, 90, 54, 14));
    m_first = m_w.AddCheck("?g_bInclude1stLine", "Include first line", QRect(80, 190, 90, 10));
    m_startButton = m_w.AddButton("?Close", "&Start import", QRect(235, 208, 55, 14));
    m_cancel = m_w.AddButton("?Cancel", "&Cancel", QRect(295, 208, 45, 14));
    m_w.AllowDrag(m_kdf, m_csv);
    m_w.AllowDrag(m_csv, m_groupButton);
    new ButtonDropTarget(m_w, m_groupButton);
    m_w.SetText(m_file, m_session.fileName);
  }

  // Shows the columns again with the given row highlighted.
  void Refresh(int row) {
    m_lists.FillColumns();
    m_w.List(m_csv)->Reload();
    if (row > 0) m_w.SetChoice(m_csv, row);
  }

  void Map(int column, int fieldRow) {
    if (column < 1 || fieldRow < 1 || fieldRow > m_lists.fields.Records()) return;
    std::string m;
    if (!m_lists.columns.Map(column - 1, m_lists.fields.Entry(fieldRow).Clipped("Name"), &m)) Message(m, "Import");
    Refresh(column);
  }

  void MapGroup(int column) {
    if (column < 1) return;
    std::string m;
    if (!m_lists.columns.MapGroup(column - 1, &m)) Message(m, "Import");
    Refresh(column);
  }

  void ChooseFile() {
    framework::FileDialogRequest request;
    request.title = "Please select a csv file to import from";
    request.filters = "CSV File|*.csv";
    std::string chosen;
    if (!framework::Services().FileDialog(request, &chosen)) return;
    std::string m = CheckSettingsPath(chosen);
    if (m.empty()) {
      m_session.fileName = chosen;
      m_w.SetText(m_file, chosen);
    } else {
      Message(m, "Import");
    }
  }

  // Leaves the file, the mapping and the options in the session and
  // closes, unless the file name or the mapping is refused.
  void Start() {
    // The file is the one the entry names, typed or chosen.
    std::string typed = Clip(m_w.Text(m_file));
    if (typed.empty()) {
      Message("Please name the csv file to import from.", "Import");
      m_w.Select(m_file);
      return;
    }
    if (std::string m = CheckSettingsPath(typed); !m.empty()) {
      Message(m, "Import");
      m_w.Select(m_file);
      return;
    }
    m_session.fileName = typed;
    std::string group;
    int g = m_w.Choice(m_groupsList);
    if (m_w.IsChecked(m_addToGroup) && g > 0 && g <= m_gq.g_Qgroups.Records())
      group = m_gq.g_Qgroups.Entry(g).Clipped("GroupID");
    m_session.include1stLine = m_w.IsChecked(m_first);
    ImportMap map = m_lists.columns.Compile(m_w.IsChecked(m_addToGroup), group);
    // Without an address field mapped every line would be skipped (and
    // Enter in the file entry starts the import): refused, told.
    if (map.pairs.empty()) {
      Message("No column is mapped to an address field. Please map at least one column before you start the import.",
              "Import");
      return;
    }
    m_session.map = std::move(map);
    m_session.start = true;
    m_w.Close();
  }

  void Accepted(int field) {
    if (field == m_mapButton) {
      Map(m_w.Choice(m_csv), m_w.Choice(m_kdf));
    } else if (field == m_unmapButton) {
      if (m_w.Choice(m_csv) > 0) m_lists.columns.Unmap(m_w.Choice(m_csv) - 1);
      Refresh(m_w.Choice(m_csv));
    } else if (field == m_groupButton) {
      MapGroup(m_w.Choice(m_csv));
    } else if (field == m_addToGroup) {
      m_w.Disable(m_groupsList, !m_w.IsChecked(m_addToGroup));
    } else if (field == m_browseFile) {
      ChooseFile();
    } else if (field == m_startButton) {
      Start();
    } else if (field == m_cancel) {
      m_w.Close();
    }
  }

  void Event(int event, int target) {
    if (event == framework::EventDrop) {
      if (target == m_csv && m_w.DropSource() == m_kdf) Map(m_w.DropRow(), m_w.DropSourceRow());
      if (target == m_groupButton && m_w.DropSource() == m_csv) MapGroup(m_w.DropSourceRow());
      return;
    }
    if (event != framework::EventOpenWindow) return;
    m_w.SetChecked(m_first, m_session.include1stLine);
    m_w.SetChecked(m_addToGroup, false);
    m_w.Disable(m_groupsList, true);
    LanguageWindowOpened(&m_w, "ImportTxtToKDF2option", nullptr);
  }

  GlobalQueues& m_gq;
  ImportSession& m_session;
  ImportLists& m_lists;
  Window m_w;
  int m_file = 0, m_browseFile = 0, m_groupButton = 0, m_groupsList = 0, m_addToGroup = 0;
  int m_kdf = 0, m_csv = 0, m_mapButton = 0, m_unmapButton = 0, m_first = 0, m_startButton = 0, m_cancel = 0;
};

}  // namespace

void ImportTxtToKDF2option(Window*, Dictionary& dict, ImportSession& session) {
  session.start = false;
  ImportLists lists(dict, session.fileName);
  ImportOptionsWindow window(dict, session, lists);
  window.Run();
}

}  // namespace mvn::client
