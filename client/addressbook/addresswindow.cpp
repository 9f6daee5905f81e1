// The address form and the Find window over the recipients (see procedures.h).
#include <QLineEdit>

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
// The address form's rules

namespace addressform {

const char* const kAttachmentCodes[4] = {"TIFF", "MVN", "PDF", "RAW"};
const char* const kAttachmentTexts[4] = {"TIFF file", "MVN file", "PDF file", "Raw file"};
const char* const kEmailTypes[4] = {"SMTP", "TELEX", "PAGER", "OTHER"};

int DestinationChoice(const std::string& fax, const std::string& email, const std::string& stored) {
  std::string f = Clip(fax), e = Clip(email), s = Clip(stored);
  if (!e.empty() && e == s) return 2;
  if (!f.empty() && f == s) return 1;
  if (!f.empty()) return 1;
  if (!e.empty()) return 2;
  return 1;
}

int AttachmentEntry(const std::string& stored) {
  std::string v = Upper(Clip(stored));
  for (int i = 0; i < 4; ++i)
    if (v == kAttachmentCodes[i]) return i + 1;
  return 0;
}

int EmailTypeEntry(const std::string& stored) {
  std::string v = Upper(Clip(stored));
  for (int i = 0; i < 4; ++i)
    if (v == kEmailTypes[i]) return i + 1;
  return 0;
}

Accepted Accept(int choice, const std::string& fax, const std::string& email, int emailTypeEntry,
                const std::string& storedEmailType, int attachmentEntry, const std::string& storedAttachment) {
  Accepted a;
  a.preferredDestination = choice == 1 ? Clip(fax) : Clip(email);
  a.emailType = emailTypeEntry >= 1 && emailTypeEntry <= 4 ? kEmailTypes[emailTypeEntry - 1] : Clip(storedEmailType);
  if (attachmentEntry >= 1 && attachmentEntry <= 4)
    a.attachmentType = kAttachmentCodes[attachmentEntry - 1];
  else
    a.attachmentType = Clip(storedAttachment).empty() ? "RAW" : Clip(storedAttachment);
  return a;
}

bool ViewOnly(const framework::IniFile& ini) { return Upper(Clip(ini.Fetch("Default", "EditAddressBooks"))) == "NO"; }

}  // namespace addressform

// ---------------------------------------------------------------------------
// UpdateMVClient

namespace {

// The address form over MVClients: three tabs of entries bound to the
// record, the preferred destination and the e-mail lists, which OK turns
// into the record's stored codes (see addressform).
class AddressForm {
 public:
  AddressForm(Dictionary& dict, const framework::IniFile& ini)
      : m_clients(dict.File("MVClients")),
        m_r(m_clients.Buffer()),
        m_form("UpdateMVClient", m_clients, &dict.Relation("MVClients"), QRect(0, 0, 340, 235)),
        m_viewOnly(false) {
    m_form.SetCaption(FormMode::Insert, "Adding an Address Record");
    m_form.SetCaption(FormMode::Change, "Changing an Address Record");
    WireWindowHooks(m_form, "UpdateMVClient", false);
    int sheet = m_form.AddSheet("?Sheet1", QRect(3, 3, 334, 209));
    int general = m_form.AddTab(sheet, "?Tab1", "General Details");
    int business = m_form.AddTab(sheet, "?Tab2", "Business Address Details");
    int emailTab = m_form.AddTab(sheet, "?Tab3", "Email Details");
    AddGeneralTab(general);
    AddBusinessTab(business);
    AddEmailTab(emailTab);
    m_form.AddButton("?Help", "Help", QRect(5, 217, 45, 14));
    KeepTwinsEqual();
    m_viewOnly = addressform::ViewOnly(ini);
    m_form.SetOpening([this](FormMode) { Opening(); });
    QObject::connect(&m_form, &Window::accepted, &m_form, [this](int field) { Accepted(field); });
    m_form.SetCheck([this] { return Check(); });
  }

  int Ask(int mode) {
    FormMode m = static_cast<FormMode>(mode);
    if (m_viewOnly && m != FormMode::Insert) m = FormMode::View;
    return m_form.Ask(m);
  }

 private:
  // An entry with its prompt; it takes what its record field holds.
  int Entry(int tab, const char* use, const char* label, const char* field, int x, int y, int width) {
    m_form.AddPrompt(std::string("?Prompt:") + use, label, QRect(x, y, 76, 10), tab);
    const int maxBytes = static_cast<int>(FieldBytes(m_r.GetLayout(), field));
    int f = m_form.AddEntry(std::string("?") + use, QRect(x + 78, y, width, 11), maxBytes, tab);
    m_form.Bind(f, &m_r, field);
    return f;
  }

  void AddGeneralTab(int general) {
    m_company = Entry(general, "MVC:Company", "C&ompany Name:", "Company", 8, 22, 160);
    m_contact = Entry(general, "MVC:ClientID", "Contact &Person:", "ClientID", 8, 36, 160);
    m_fax = Entry(general, "MVC:FaxNum", "&Fax Number:", "FaxNum", 8, 50, 120);
    m_email = Entry(general, "MVC:Email", "Email Address:", "Email", 8, 64, 160);
    m_option = m_form.AddOption("?Option1", "Preferred Destination:", QRect(8, 80, 200, 24), general);
    // Radios are placed inside their option.
    m_form.AddRadio(m_option, "?Option1:Radio1", "Use Fax", "1", QRect(6, 11, 60, 10));
    m_form.AddRadio(m_option, "?Option1:Radio2", "Use Email", "2", QRect(76, 11, 60, 10));
    m_form.AddPrompt("?Prompt:Attach", "Preferred Email Attachment Type:", QRect(8, 110, 120, 10), general);
    m_attach = m_form.AddDropList("?List_attach", QRect(130, 110, 80, 11),
                                  {addressform::kAttachmentTexts[0], addressform::kAttachmentTexts[1],
                                   addressform::kAttachmentTexts[2], addressform::kAttachmentTexts[3]},
                                  general);
    Entry(general, "MVC:ChargeCode", "Default Charge Code:", "ChargeCode", 8, 126, 80);
    int mark = m_form.AddCheck("?MVC:Mark", "Mark:", QRect(8, 142, 60, 10), general);
    m_form.Bind(mark, &m_r, "Mark");
  }

  void AddBusinessTab(int business) {
    Entry(business, "MVC:Sal", "Title:", "Sal", 8, 22, 60);
    Entry(business, "MVC:FirstName", "First Name:", "FirstName", 8, 35, 80);
    Entry(business, "MVC:LastName", "Last Name:", "LastName", 8, 48, 80);
    Entry(business, "MVC:Position", "Position:", "Position", 8, 61, 80);
    Entry(business, "MVC:Department", "Department:", "Department", 8, 74, 80);
    m_form.AddPrompt("?Prompt:Postal", "Postal Address:", QRect(8, 87, 76, 10), business);
    int postal = m_form.AddText("?MVC:PostalAddress", QRect(86, 87, 80, 30), business);
    m_form.Bind(postal, &m_r, "PostalAddress");
    m_form.AddPrompt("?Prompt:Physical", "Physical Address:", QRect(8, 120, 76, 10), business);
    int physical = m_form.AddText("?MVC:PhysicalAddress", QRect(86, 120, 80, 30), business);
    m_form.Bind(physical, &m_r, "PhysicalAddress");
    Entry(business, "MVC:PhoneNum", "Phone Number:", "PhoneNum", 8, 153, 80);
    m_fax2 = Entry(business, "MVC:FaxNum:2", "&Fax Number:", "FaxNum", 8, 166, 80);
    Entry(business, "MVC:CellPhone", "Cell Phone:", "CellPhone", 8, 179, 80);
    Entry(business, "MVC:PagerNumber", "Pager Number:", "PagerNumber", 170, 22, 70);
    Entry(business, "MVC:WebAddress", "Web Address:", "WebAddress", 170, 35, 70);
    Entry(business, "MVC:AssistantsName", "Assistant's Name:", "AssistantsName", 170, 48, 70);
    Entry(business, "MVC:ManagersName", "Manager's Name:", "ManagersName", 170, 61, 70);
    Entry(business, "MVC:HomePhone", "Home Phone:", "HomePhone", 170, 74, 70);
    Entry(business, "MVC:SpouseName", "Spouse's Name:", "SpouseName", 170, 87, 70);
    Entry(business, "MVC:Notes", "Notes:", "Notes", 170, 100, 70);
    m_company2 = Entry(business, "MVC:Company:2", "C&ompany Name:", "Company", 170, 153, 70);
    m_contact2 = Entry(business, "MVC:ClientID:2", "Contact &Person:", "ClientID", 170, 166, 70);
  }

  void AddEmailTab(int emailTab) {
    Entry(emailTab, "MVC:DisplayName", "Display Name:", "DisplayName", 8, 22, 160);
    m_email2 = Entry(emailTab, "MVC:Email:2", "Email Address:", "Email", 8, 36, 160);
    m_form.AddPrompt("?Prompt:EmailType", "Email Type:", QRect(8, 50, 76, 10), emailTab);
    m_emailType = m_form.AddDropList("?List_emailType", QRect(86, 50, 80, 11),
                                     {addressform::kEmailTypes[0], addressform::kEmailTypes[1],
                                      addressform::kEmailTypes[2], addressform::kEmailTypes[3]},
                                     emailTab);
    int rtf =
        m_form.AddCheck("?MVC:SendAsRTF", "Send messages in Rich Text Format (RTF)", QRect(8, 66, 180, 10), emailTab);
    m_form.Bind(rtf, &m_r, "SendAsRTF");
  }

  // The twins of one field show the same text, kept equal while the user
  // types: both are bound to the same field, so a twin left behind would
  // overwrite what was typed into the other.
  void KeepTwinsEqual() {
    m_twins[0] = {m_fax, m_fax2};
    m_twins[1] = {m_company, m_company2};
    m_twins[2] = {m_contact, m_contact2};
    m_twins[3] = {m_email, m_email2};
    for (auto [a, b] : m_twins) {
      auto* ea = qobject_cast<QLineEdit*>(m_form.ControlWidget(a));
      auto* eb = qobject_cast<QLineEdit*>(m_form.ControlWidget(b));
      if (!ea || !eb) continue;
      QObject::connect(ea, &QLineEdit::textEdited, eb, [eb](const QString& t) { eb->setText(t); });
      QObject::connect(eb, &QLineEdit::textEdited, ea, [ea](const QString& t) { ea->setText(t); });
    }
  }

  // The destination controls follow the fax number and the e-mail address
  // whenever one of them is accepted: the choice is made again from them
  // and the stored destination, so a record with only an e-mail address
  // goes to that address.
  void FollowDestinations() {
    std::string f = Clip(m_form.Text(m_fax)), e = Clip(m_form.Text(m_email));
    m_form.Disable(m_option, f.empty() || e.empty());
    m_form.Disable(m_attach, e.empty());
    if (f != m_seenFax || e != m_seenEmail)
      m_form.SetText(m_option, std::to_string(addressform::DestinationChoice(f, e, m_storedDestination)));
    m_seenFax = f;
    m_seenEmail = e;
  }

  void Opening() {
    m_storedEmailType = m_r.Clipped("EmailType");
    m_storedAttachment = m_r.Clipped("FaxToEmailAttachmentType");
    m_form.SetChoice(m_emailType, addressform::EmailTypeEntry(m_storedEmailType));
    m_form.SetChoice(m_attach, addressform::AttachmentEntry(m_storedAttachment));
    m_storedDestination = m_r.Clipped("PreferredDestination");
    m_seenFax = m_seenEmail = std::string(1, '\n');  // nothing seen yet: choose
    FollowDestinations();
    if (m_viewOnly) {
      m_form.Hide(m_form.OkButton());
      m_form.SetText(m_form.CancelButton(), "&Back");
    }
    LanguageWindowOpened(&m_form, "UpdateMVClient", nullptr);
  }

  void Accepted(int field) {
    for (auto [a, b] : m_twins) {
      if (field == a) m_form.SetText(b, m_form.Text(a));
      if (field == b) m_form.SetText(a, m_form.Text(b));
    }
    FollowDestinations();
  }

  // OK: writes the stored codes, or refuses a record that could not be
  // found or sent to.
  bool Check() {
    if (m_viewOnly) return false;
    // OK straight from a field that was not accepted yet.
    FollowDestinations();
    int choice = m_form.Text(m_option) == "2" ? 2 : 1;
    auto a = addressform::Accept(choice, m_r.Clipped("FaxNum"), m_r.Clipped("Email"), m_form.Choice(m_emailType),
                                 m_storedEmailType, m_form.Choice(m_attach), m_storedAttachment);
    m_r.Set("PreferredDestination", a.preferredDestination);
    m_r.Set("EmailType", a.emailType);
    m_r.Set("FaxToEmailAttachmentType", a.attachmentType);
    if (Clip(m_r.Clipped("ClientID")).empty() && Clip(m_r.Clipped("Company")).empty() &&
        a.preferredDestination.empty()) {
      Message("Please enter a contact person, a company or a fax number or e-mail address.", "Address Record");
      m_form.Select(m_contact);
      return false;
    }
    return true;
  }

  framework::FileManager& m_clients;
  framework::Record& m_r;
  UpdateForm m_form;
  bool m_viewOnly;
  int m_company = 0, m_contact = 0, m_fax = 0, m_email = 0, m_option = 0, m_attach = 0;
  int m_fax2 = 0, m_company2 = 0, m_contact2 = 0, m_email2 = 0, m_emailType = 0;
  std::pair<int, int> m_twins[4];
  std::string m_storedEmailType, m_storedAttachment, m_storedDestination;
  std::string m_seenFax, m_seenEmail;
};

}  // namespace

int UpdateMVClient(Dictionary& dict, const framework::IniFile& ini, int mode) {
  AddressForm form(dict, ini);
  return form.Ask(mode);
}

// ---------------------------------------------------------------------------
// FindClient

std::optional<framework::Record> FindClient(Window*, Dictionary& dict, const framework::IniFile& ini,
                                           const FindClientStart& start) {
  framework::FileManager& clients = dict.File("MVClients");
  Window w("FindClient", "Browsing the Address Book ( " + Clip(start.bookName) + " )", QRect(0, 0, 420, 215));
  WireWindowHooks(w, "FindClient", false);
  Browse browse(w, clients, "?Browse:1", QRect(5, 5, 410, 170),
                {{"Attention", "MVC:ClientID", 80},
                 {"Company", "MVC:Company", 80},
                 {"Destination", "MVC:PreferredDestination", 81},
                 {"Phone Num", "MVC:PhoneNum", 146},
                 {"Fax To Email Attachment Type", "MVC:FaxToEmailAttachmentType", 0},
                 {"Sal", "MVC:Sal", 0},
                 {"First Name", "MVC:FirstName", 0},
                 {"Last Name", "MVC:LastName", 0}},
                {{"Attention", "MVC:KeyClientID", ""},
                 {"Company", "MVC:KeyCompany", ""},
                 {"Destination", "MVC:KeyPreferredDestination", ""}});
  int insert = w.AddButton("?Insert", "&Insert", QRect(5, 185, 45, 14));
  int change = w.AddButton("?Change", "C&hange", QRect(55, 185, 45, 14));
  int remove = w.AddButton("?Delete", "&Delete", QRect(105, 185, 45, 14));
  int select = w.AddButton("?Select", "&Select", QRect(155, 185, 45, 14));
  w.AddButton("?Help", "Help", QRect(315, 185, 45, 14));
  int cancel = w.AddButton("?Cancel", "&Cancel", QRect(365, 185, 45, 14));
  ShowIconAndLogo(w, ini, QRect(210, 180, 60, 24));
  const bool viewOnly = addressform::ViewOnly(ini);
  browse.SetButtons(viewOnly ? 0 : insert, change, viewOnly ? 0 : remove, select);
  if (viewOnly) {
    w.Hide(insert);
    w.Hide(remove);
  }
  browse.SetForm([&](FormMode m) { return UpdateMVClient(dict, ini, static_cast<int>(m)); });
  // The list's popup menu: the help tip of the list.
  if (QWidget* view = w.ControlWidget(browse.ListField())) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, &w, [&w, &browse](const QPoint&) {
      if (framework::Popup("&What's This?") == 1)
        helptips::HintwellTipRequest(framework::ControlTypeName(w.Type(browse.ListField())),
                                     w.UseName(browse.ListField()).c_str(), "FindClient", ClientTipFile().c_str());
    });
  }
  bool selected = false;
  QObject::connect(&w, &Window::accepted, &w, [&](int field) {
    if (field == select) {
      selected = browse.TakeSelected();
      w.Close();
    } else if (field == cancel) {
      w.Close();
    }
  });
  QObject::connect(&w, &Window::windowEvent, &w, [&](int event, int) {
    if (event != framework::EventOpenWindow) return;
    // Tabs 1 to 3 are the browse's orders 0 to 2.
    browse.SetOrder((start.tab >= 1 && start.tab <= 3 ? start.tab : 1) - 1);
    browse.OpenPositioned({{"ClientID", Clip(start.clientId)},
                           {"Company", Clip(start.company)},
                           {"PreferredDestination", Clip(start.destination)}});
    LanguageWindowOpened(&w, "FindClient", nullptr);
  });
  w.Run();
  if (!selected) return std::nullopt;
  return clients.Buffer();
}

}  // namespace mvn::client
