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

void ImportTxtToKDF2option(Window*, Dictionary& dict, ImportSession& session) {
  session.start = false;
  GlobalQueues& gq = dict.Queues();
  // The two lists are queues of their own: the field list and the column list.
  framework::Queue fields(framework::MakeLayout("QIF", {framework::CStringField("Name", 50)}));
  for (const std::string& f : ImportFieldList()) {
    fields.Buffer().Clear();
    fields.Buffer().Set("Name", f);
    fields.Add();
  }
  framework::Queue columnsQ(
      framework::MakeLayout("QIC", {framework::CStringField("Name", 50), framework::CStringField("Map", 50)}));
  ImportColumns columns;
  columns.ReadTitles(dict, session.fileName);
  auto fillColumns = [&] {
    columnsQ.Free();
    for (const auto& row : columns.Rows()) {
      columnsQ.Buffer().Clear();
      columnsQ.Buffer().Set("Name", row.title);
      columnsQ.Buffer().Set("Map", row.mapping);
      columnsQ.Add();
    }
  };
  fillColumns();

  Window w("ImportTxtToKDF2option", "Import From CSV to KDF Options", QRect(0, 0, 345, 230));
  WireWindowHooks(w, "ImportTxtToKDF2option", false);
  w.AddPrompt("?Prompt:file", "Import from csv file:", QRect(5, 5, 80, 10));
  int file = w.AddEntry("?g_MVClientsBFullPathName2", QRect(88, 5, 225, 11), static_cast<int>(kMaxSettingsPath));
  int browseFile = w.AddButton("?Button5", "...", QRect(317, 5, 20, 11));
  w.AddPrompt("?Prompt:mapping", "Fields mapping", QRect(5, 22, 70, 10));
  int groupButton = w.AddButton("?Button_group", "&Group >>", QRect(5, 34, 70, 14));
  int groupsList = w.AddList("?List_groups", QRect(5, 52, 70, 110), &gq.g_Qgroups, {{"Group", "GroupID", 65}});
  int addToGroup = w.AddCheck("?m_bAddToGroup", "Add to group", QRect(5, 166, 70, 10));
  int kdf = w.AddList("?List_kdf", QRect(80, 34, 95, 150), &fields, {{" Name", "Name", 85}});
  int csv = w.AddList("?List_csv", QRect(235, 34, 105, 150), &columnsQ, {{"Name", "Name", 45}, {" Map", "Map", 50}});
  int mapButton = w.AddButton("?Button_Add", ">> &Map >>", QRect(178, 70, 54, 14));
  int unmapButton = w.AddButton("?Button_remove", "<< M&ap <<", QRect(178, 90, 54, 14));
  int first = w.AddCheck("?g_bInclude1stLine", "Include first line", QRect(80, 190, 90, 10));
  int startButton = w.AddButton("?Close", "&Start import", QRect(235, 208, 55, 14));
  int cancel = w.AddButton("?Cancel", "&Cancel", QRect(295, 208, 45, 14));
  w.AllowDrag(kdf, csv);
  w.AllowDrag(csv, groupButton);
  new ButtonDropTarget(w, groupButton);
  w.SetText(file, session.fileName);

  auto refresh = [&](int row) {
    fillColumns();
    w.List(csv)->Reload();
    if (row > 0) w.SetChoice(csv, row);
  };
  auto map = [&](int column, int fieldRow) {
    if (column < 1 || fieldRow < 1 || fieldRow > fields.Records()) return;
    std::string m;
    if (!columns.Map(column - 1, fields.Entry(fieldRow).Clipped("Name"), &m)) Message(m, "Import");
    refresh(column);
  };
  auto mapGroup = [&](int column) {
    if (column < 1) return;
    std::string m;
    if (!columns.MapGroup(column - 1, &m)) Message(m, "Import");
    refresh(column);
  };
  QObject::connect(&w, &Window::accepted, &w, [&](int field) {
    if (field == mapButton) {
      map(w.Choice(csv), w.Choice(kdf));
    } else if (field == unmapButton) {
      if (w.Choice(csv) > 0) columns.Unmap(w.Choice(csv) - 1);
      refresh(w.Choice(csv));
    } else if (field == groupButton) {
      mapGroup(w.Choice(csv));
    } else if (field == addToGroup) {
      w.Disable(groupsList, !w.IsChecked(addToGroup));
    } else if (field == browseFile) {
      framework::FileDialogRequest request;
      request.title = "Please select a csv file to import from";
      request.filters = "CSV File|*.csv";
      std::string chosen;
      if (framework::Services().FileDialog(request, &chosen)) {
        std::string m = CheckSettingsPath(chosen);
        if (m.empty()) {
          session.fileName = chosen;
          w.SetText(file, chosen);
        } else {
          Message(m, "Import");
        }
      }
    } else if (field == startButton) {
      // The file is the one the entry names, typed or chosen.
      std::string typed = Clip(w.Text(file));
      if (typed.empty()) {
        Message("Please name the csv file to import from.", "Import");
        w.Select(file);
        return;
      }
      if (std::string m = CheckSettingsPath(typed); !m.empty()) {
        Message(m, "Import");
        w.Select(file);
        return;
      }
      session.fileName = typed;
      std::string group;
      int g = w.Choice(groupsList);
      if (w.IsChecked(addToGroup) && g > 0 && g <= gq.g_Qgroups.Records())
        group = gq.g_Qgroups.Entry(g).Clipped("GroupID");
      session.include1stLine = w.IsChecked(first);
      ImportMap map = columns.Compile(w.IsChecked(addToGroup), group);
      // Without an address field mapped every line would be skipped (and
      // Enter in the file entry starts the import): refused, told.
      if (map.pairs.empty()) {
        Message("No column is mapped to an address field. Please map at least one column before you start the import.",
                "Import");
        return;
      }
      session.map = std::move(map);
      session.start = true;
      w.Close();
    } else if (field == cancel) {
      w.Close();
    }
  });
  QObject::connect(&w, &Window::windowEvent, &w, [&](int event, int target) {
    if (event == framework::EventDrop) {
      if (target == csv && w.DropSource() == kdf) map(w.DropRow(), w.DropSourceRow());
      if (target == groupButton && w.DropSource() == csv) mapGroup(w.DropSourceRow());
      return;
    }
    if (event != framework::EventOpenWindow) return;
    w.SetChecked(first, session.include1stLine);
    w.SetChecked(addToGroup, false);
    w.Disable(groupsList, true);
    LanguageWindowOpened(&w, "ImportTxtToKDF2option", nullptr);
  });
  w.Run();
}

}  // namespace mvn::client
