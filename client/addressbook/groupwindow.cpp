// The Group and Recipient Setup window and the group form (see procedures.h).
#include <QTabWidget>
#include <memory>

#include "client/addressbook/groups.h"
#include "client/addressbook/procedures.h"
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
// Groups

static_assert(kGroupNameLimit == kMaxListText, "a typed group name fits the CSV exchange's group columns");

int UpdateGroups(Dictionary& dict, int mode) {
  framework::FileManager& groups = dict.File("MVdefaults");
  UpdateForm form("UpdateGroups", groups, &dict.Relation("MVdefaults"), QRect(0, 0, 220, 60));
  form.SetCaption(FormMode::Insert, "Adding a New Group");
  form.SetCaption(FormMode::Change, "Changing a Group");
  form.SetCaption(FormMode::Delete, "Updating a Database Record");
  WireWindowHooks(form, "UpdateGroups", false);
  form.AddPrompt("?MVD:GroupID:Prompt", "&Group Name:", QRect(5, 8, 50, 10));
  // The entry takes what the book may hold already (so a long name shown
  // for a change is not cut unseen); the check holds new names to the limit.
  int name = form.AddEntry("?MVD:GroupID", QRect(58, 8, 150, 11), static_cast<int>(kMaxGroupName));
  const std::string limitText = "A group name can be at most " + std::to_string(kGroupNameLimit) +
                                " bytes long (a letter outside A to Z can take two or more).";
  if (QWidget* entry = form.ControlWidget(name)) entry->setToolTip(QString::fromStdString(limitText));
  form.Bind(name, &groups.Buffer(), "GroupID");
  form.AddButton("?Help", "Help", QRect(5, 42, 45, 14));
  form.SetOpening([&](FormMode) { LanguageWindowOpened(&form, "UpdateGroups", nullptr); });
  form.SetCheck([&] {
    const std::string typed = Clip(groups.Buffer().Clipped("GroupID"));
    if (typed.empty()) {
      Message("A group needs a name.", "Group");
      return false;
    }
    if (typed.size() > kGroupNameLimit) {
      Message(limitText, "Group");
      form.Select(name);
      return false;
    }
    return true;
  });
  return form.Ask(static_cast<FormMode>(mode));
}

namespace {

// The Group and Recipient Setup window: the groups on the left, the
// recipients on the right, each side on two tabs ("Associate" or "Group
// Members": what relates to the other side's pick; "All": a browse of the
// table). The buttons between them join and part the two picks.
//
// "Group Members" is a browse of the address records restricted to the
// group's memberships: it reads the page it shows, a page at a time, so a
// group of any size opens, moves and follows a change at once, and nothing
// of the group stays in memory when the window closes.
class GroupClientSetupWindow {
 public:
  GroupClientSetupWindow(Dictionary& dict, const framework::IniFile& ini)
      : m_dict(dict),
        m_q(dict.Queues()),
        m_memberFile(dict.File("MVClients").Clone()),
        m_membership(dict.File("MVGroupClient").Clone()),
        m_w("GroupClientSetup", "Group and Recipient Setup", QRect(0, 0, 485, 230)) {
    m_memberFile->TryOpen();
    m_membership->TryOpen();
    WireWindowHooks(m_w, "GroupClientSetup", false);
    AddGroupSide();
    AddRecipientSide(ini);
    AddCommonControls(ini);
    AddTips();
    Connect();
  }
  void Run() { m_w.Run(); }

 private:
  void AddGroupSide() {
    m_left = m_w.AddSheet("?Sheet_groups", QRect(3, 3, 150, 200));
    m_associate = m_w.AddTab(m_left, "?Tab_associate", "Associate");
    int allGroups = m_w.AddTab(m_left, "?Tab_allGroups", "All");
    m_related = m_w.AddList("?List_relatedGroups", QRect(3, 3, 140, 150), &m_q.g_relatedGroupsQ,
                            {{"Group Name", "GroupID", 120}}, std::string(), m_associate);
    m_groups = std::make_unique<Browse>(m_w, m_dict.File("MVdefaults"), "?Browse_groups", QRect(6, 20, 144, 145),
                                        std::vector<Column>{{"Group Name", "MVD:GroupID", 120}},
                                        std::vector<framework::SortOrder>{{"Group Name", "MVd:KeyGroupID", ""}});
    m_gAdd = m_w.AddButton("?Button_addGroup", "&Add", QRect(6, 168, 45, 14), allGroups);
    m_gChange = m_w.AddButton("?Button_changeGroup", "&Change", QRect(54, 168, 45, 14), allGroups);
    m_gDelete = m_w.AddButton("?Button_deleteGroup", "&Delete", QRect(102, 168, 45, 14), allGroups);
    m_groups->SetButtons(m_gAdd, m_gChange, m_gDelete);
    m_groups->SetForm([this](FormMode m) { return UpdateGroups(m_dict, static_cast<int>(m)); });
  }

  void AddRecipientSide(const framework::IniFile& ini) {
    m_right = m_w.AddSheet("?Sheet_recipients", QRect(260, 3, 222, 200));
    m_membersTab = m_w.AddTab(m_right, "?Tab_members", "Group Members");
    int allClients = m_w.AddTab(m_right, "?Tab_allClients", "All");
    // Its order is the one "Sort by:" chooses (no tabs of its own).
    m_members =
        std::make_unique<Browse>(m_w, *m_memberFile, "?List_relatedClients", QRect(263, 20, 212, 145),
                                 std::vector<Column>{{"Contact Person", "MVC:ClientID", 70},
                                                     {"Company", "MVC:Company", 70},
                                                     {"Destination", "MVC:PreferredDestination", 70}},
                                 std::vector<framework::SortOrder>{{"Contact Person", "MVC:KeyClientID", ""},
                                                                   {"Company", "MVC:KeyCompany", ""},
                                                                   {"Destination", "MVC:KeyPreferredDestination", ""}},
                                 framework::BrowseNoOrderTabs | framework::BrowseNoLocator);
    m_clients =
        std::make_unique<Browse>(m_w, m_dict.File("MVClients"), "?Browse_clients", QRect(263, 20, 216, 145),
                                 std::vector<Column>{{"Contact Person", "MVC:ClientID", 60},
                                                     {"Company", "MVC:Company", 60},
                                                     {"Destination", "MVC:PreferredDestination", 60},
                                                     {"Fax Number", "MVC:FaxNum", 50},
                                                     {"Email", "MVC:Email", 50},
                                                     {"Phone Num", "MVC:PhoneNum", 50},
                                                     {"Mark", "MVC:Mark", 20}},
                                 std::vector<framework::SortOrder>{{"Contact Person", "MVC:KeyClientID", ""},
                                                                   {"Company", "MVC:KeyCompany", ""},
                                                                   {"Destination", "MVC:KeyPreferredDestination", ""}});
    m_cAdd = m_w.AddButton("?Button_addClient", "A&dd", QRect(6, 168, 45, 14), allClients);
    m_cChange = m_w.AddButton("?Button_changeClient", "C&hange", QRect(54, 168, 45, 14), allClients);
    m_cDelete = m_w.AddButton("?Button_deleteClient", "D&elete", QRect(102, 168, 45, 14), allClients);
    m_clients->SetButtons(m_cAdd, m_cChange, m_cDelete);
    m_clients->SetForm([this, &ini](FormMode m) { return UpdateMVClient(m_dict, ini, static_cast<int>(m)); });
  }

  // The members' sort order, the group count, the join and part buttons,
  // Close and the logo.
  void AddCommonControls(const framework::IniFile& ini) {
    m_w.AddPrompt("?SortBy:Prompt", "Sort by:", QRect(3, 153, 35, 10), m_membersTab);
    m_sort =
        m_w.AddDropList("?SortBy", QRect(40, 153, 70, 11), {"Contact Person", "Company", "Destination"}, m_membersTab);
    m_w.AddPrompt("?Total:Prompt", "Total:", QRect(3, 158, 25, 10), m_associate);
    m_total = m_w.AddEntry("?Total", QRect(30, 158, 40, 10), 0, m_associate);
    m_addTo = m_w.AddButton("?Button_addToGroup", "<<+>> Add to &Group", QRect(156, 60, 101, 14));
    m_removeFrom = m_w.AddButton("?Button_removeFromGroup", "<<X>> &Remove from Group", QRect(156, 80, 101, 14));
    m_close = m_w.AddButton("?Close", "Cl&ose", QRect(435, 210, 45, 14));
    ShowIconAndLogo(m_w, ini, QRect(160, 120, 78, 40));
  }

  void AddTips() {
    auto tip = [this](int field, const char* text) {
      if (QWidget* widget = m_w.ControlWidget(field)) widget->setToolTip(QString::fromUtf8(text));
    };
    tip(m_related, "Displays the groups that the select recipient on the right is a member of");
    tip(m_groups->ListField(), "Displays all groups in the address book");
    tip(m_members->ListField(), "Display the recipients of the selected group on the left");
    tip(m_clients->ListField(), "Display all recipients in the address book");
  }

  void Connect() {
    QObject::connect(m_groups.get(), &Browse::selectionChanged, &m_w, [this] {
      if (TabOf(m_left) != 1) return;
      PickGroup();
      ReloadMembers();
    });
    QObject::connect(m_clients.get(), &Browse::selectionChanged, &m_w, [this] {
      if (TabOf(m_right) != 1) return;
      PickRecipient();
      ReloadGroups();
    });
    // A member picked in "Group Members" shows its groups.
    QObject::connect(m_members.get(), &Browse::selectionChanged, &m_w, [this] {
      if (m_reloading || TabOf(m_right) != 0) return;
      PickRecipient();
      ReloadGroups();
    });
    QObject::connect(&m_w, &Window::accepted, &m_w, [this](int field) { Accepted(field); });
    QObject::connect(&m_w, &Window::windowEvent, &m_w, [this](int event, int field) { WindowEvent(event, field); });
  }

  int TabOf(int sheet) {
    auto* tabs = qobject_cast<QTabWidget*>(m_w.ControlWidget(sheet));
    return tabs ? tabs->currentIndex() : 0;
  }

  // The browses lie over their sheets' "All" tabs: shown only on them.
  void ShowBrowsesOnTheirTabs() {
    auto* l = qobject_cast<QTabWidget*>(m_w.ControlWidget(m_left));
    auto* r = qobject_cast<QTabWidget*>(m_w.ControlWidget(m_right));
    bool groupsShown = l && l->currentIndex() == 1;
    bool clientsShown = r && r->currentIndex() == 1;
    for (int f : {m_groups->SheetField(), m_groups->LocatorField(), m_groups->ListField()})
      if (f) m_w.Hide(f, !groupsShown);
    for (int f : {m_clients->SheetField(), m_clients->LocatorField(), m_clients->ListField()})
      if (f) m_w.Hide(f, !clientsShown);
    m_w.Hide(m_members->ListField(), !r || r->currentIndex() != 0);
  }

  // "Associate", for the recipient.
  void ReloadGroups() {
    m_reloading = true;
    LoadClientGroups(m_dict, m_recipient);
    m_w.List(m_related)->Reload();
    m_w.SetText(m_total, std::to_string(m_q.g_relatedGroupsQ.Records()));
    m_reloading = false;
  }
  // "Group Members", for the group: its first page in the chosen order.
  void ReloadMembers() {
    m_reloading = true;
    m_listedGroup = m_group;
    SetMemberFilter();
    m_members->Open();
    m_reloading = false;
  }
  // The member browse reads the records that have a membership of the
  // group (a membership whose record is gone shows nothing). When the book
  // refuses the filter the list stays empty rather than list every record.
  void SetMemberFilter() {
    if (!m_memberFile->IsOpen()) m_memberFile->TryOpen();
    if (!m_membership->IsOpen()) m_membership->TryOpen();
    if (m_memberFile->SetLinkFilter({"PK_MVClientID", m_membership.get(), "FK_MVClientID", "GroupID", m_group}))
      m_memberFile->Close();
  }
  int SortChoice() { return m_w.Choice(m_sort) > 0 ? m_w.Choice(m_sort) : 1; }
  // After Add or Remove: the page of the group shown is read again, on the
  // member added or where the removed one was; another group picked since
  // the page was read is read from its start.
  void MembershipChanged(bool added, bool removed) {
    if (m_group != m_listedGroup) {
      Reload();
      return;
    }
    ReloadGroups();
    if (!added && !removed) return;
    m_reloading = true;
    SetMemberFilter();
    if (added)
      m_members->ShowRecord(m_recipient);
    else
      m_members->Reread();
    m_reloading = false;
  }
  void Reload() {
    ReloadGroups();
    ReloadMembers();
  }
  // "Sort by:": the members in the order chosen, the highlighted one kept.
  void SortChosen() {
    m_reloading = true;
    m_members->SetOrder(SortChoice() - 1);
    m_reloading = false;
  }

  // The group picked on the left and the recipient picked on the right, in
  // whichever list of the side the user picked it.
  void PickGroup() {
    if (TabOf(m_left) == 0) {
      int k = m_w.Choice(m_related);
      if (k > 0 && m_q.g_relatedGroupsQ.Get(k) == 0) m_group = m_q.g_relatedGroupsQ.Buffer().Clipped("GroupID");
    } else if (m_groups->SelectedRow() >= 0) {
      m_groups->TakeSelected();
      m_group = m_dict.File("MVdefaults").Buffer().Clipped("GroupID");
    }
  }
  void PickRecipient() {
    if (TabOf(m_right) == 0) {
      if (m_members->SelectedRow() >= 0 && m_members->TakeSelected())
        m_recipient = static_cast<long>(m_memberFile->Buffer().GetLong("PK_MVClientID"));
    } else if (m_clients->SelectedRow() >= 0) {
      m_clients->TakeSelected();
      m_recipient = static_cast<long>(m_dict.File("MVClients").Buffer().GetLong("PK_MVClientID"));
    }
  }

  // A group picked in "Associate" shows its members.
  void Picked(int field) {
    if (m_reloading) return;
    if (field == m_related) {
      PickGroup();
      ReloadMembers();
    }
  }

  void Accepted(int field) {
    if (field == m_related) {
      Picked(field);
    } else if (field == m_addTo || field == m_removeFrom) {
      PickGroup();
      PickRecipient();
      bool added = false, removed = false;
      std::string m = field == m_addTo ? AddToGroup(m_dict, m_group, m_recipient, &added)
                                       : RemoveFromGroup(m_dict, m_group, m_recipient, &removed);
      if (!m.empty()) Message(m, "Group and Recipient Setup");
      MembershipChanged(added, removed);
    } else if (field == m_sort) {
      SortChosen();
    } else if (field == m_close) {
      m_w.Close();
    } else if (field == m_gDelete || field == m_cDelete || field == m_gChange || field == m_cChange) {
      Reload();
    }
  }

  void WindowEvent(int event, int field) {
    if (event == framework::EventNewSelection && (field == m_left || field == m_right)) ShowBrowsesOnTheirTabs();
    if (event == framework::EventNewSelection && field == m_related) Picked(field);
    if (event == framework::EventOpenWindow) Opened();
  }

  void Opened() {
    m_groups->Open();
    m_clients->Open();
    // Opens on the two "All" lists: a group and a recipient to join.
    for (int sheet : {m_left, m_right})
      if (auto* tabs = qobject_cast<QTabWidget*>(m_w.ControlWidget(sheet))) tabs->setCurrentIndex(1);
    ShowBrowsesOnTheirTabs();
    m_w.SetChoice(m_sort, 1);
    PickGroup();
    PickRecipient();
    Reload();
    LanguageWindowOpened(&m_w, "GroupClientSetup", nullptr);
  }

  Dictionary& m_dict;
  GlobalQueues& m_q;
  // The member browse's own declaration of the address records (its cursor
  // keeps to the group) and of the memberships it is linked through.
  std::unique_ptr<framework::FileManager> m_memberFile, m_membership;
  Window m_w;
  std::unique_ptr<Browse> m_groups, m_clients, m_members;
  int m_left = 0, m_associate = 0, m_related = 0, m_gAdd = 0, m_gChange = 0, m_gDelete = 0;
  int m_right = 0, m_membersTab = 0, m_cAdd = 0, m_cChange = 0, m_cDelete = 0;
  int m_sort = 0, m_total = 0, m_addTo = 0, m_removeFrom = 0, m_close = 0;
  std::string m_group;
  long m_recipient = 0;
  // The group the member list was read for.
  std::string m_listedGroup;
  // A list's selection moved by its own reload is no pick of the user.
  bool m_reloading = false;
};

}  // namespace

void GroupClientSetup(Window*, Dictionary& dict, const framework::IniFile& ini) {
  {
    GroupClientSetupWindow window(dict, ini);
    window.Run();
  }
  // The recipient's groups are no use once the window is gone.
  dict.Queues().g_relatedGroupsQ.Free();
}

}  // namespace mvn::client
